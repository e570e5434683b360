#!/usr/bin/env bash
# Prints a deb822 "deb-src" entry for the archive this machine installs its
# release suite from (VERSION_CODENAME of /etc/os-release), taken from its own
# apt sources (one-line .list files or deb822 .sources files), so that
# `apt-get source` fetches from the same archive as `apt-get install`.
set -euo pipefail
. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
shopt -s nullglob
lists=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && lists+=("$f")
done
sources=(/etc/apt/sources.list.d/*.sources)
entry=$(
  { [ ${#lists[@]} -eq 0 ] || cat "${lists[@]}"; } | awk -v want="$codename" '
    $1 == "deb" {
      i = 2
      signed = ""
      if ($2 ~ /^\[/) {
        for (; i <= NF; i++) {
          if ($i ~ /^\[?signed-by=/) { s = $i; sub(/^\[?signed-by=/, "", s); sub(/\]$/, "", s); signed = s }
          if ($i ~ /\]$/) { i++; break }
        }
      }
      uri = $i; suite = $(i + 1); comps = ""
      for (j = i + 2; j <= NF; j++) comps = comps (comps ? " " : "") $j
      if (suite == want) {
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uri, suite, comps
        if (signed) printf "Signed-By: %s\n", signed
        exit
      }
    }'
)
if [ -z "$entry" ] && [ ${#sources[@]} -gt 0 ]; then
  entry=$(awk -v want="$codename" '
    function flush() {
      if (!done && enabled != "no" && types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ")) {
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uris, want, comps
        if (signed) printf "Signed-By: %s\n", signed
        done = 1
      }
      types = uris = suites = comps = signed = enabled = ""
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    {
      key = tolower($1); sub(/:$/, "", key)
      value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "components") comps = value
      else if (key == "signed-by") signed = value
      else if (key == "enabled") enabled = tolower(value)
    }
    END { flush() }' "${sources[@]}")
fi
if [ -z "$entry" ]; then
  echo "deb-src-entry: no apt source for suite $codename found" >&2
  exit 1
fi
printf '%s\n' "$entry"
