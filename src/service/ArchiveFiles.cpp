/*
 * Turns a list of source names into the dump inputs to read, resolving each one as a folder, a
 * file or a channel of an event log root. ListArchiveFiles tries those three in that order, and
 * EvtxFilesUnder expands folders. Every result goes through InputOf, which records the file, its
 * kind and the names it can be matched by. Failures are thrown as EChannelError.
 */
#include "service/ArchiveFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zor {

namespace {

// AExtension includes the dot, because path::extension() returns it with its dot, as in ".evtx".
bool HasExtension(const std::filesystem::path& AFile, const char* AExtension) {
  return SameChannelName(AFile.extension().string(), AExtension);
}

TDumpInput InputOf(const std::filesystem::path& AFile, TChannelStore::TChannelKind AKind, const std::string& ASource) {
  TDumpInput input;
  input.File = AFile;
  input.Kind = AKind;
  // Three names for the input: the channel derived from the file name, the absolute path, and the
  // source string passed in (for a folder's file, that file's own path).
  input.ChannelNames = {TChannelStore::ChannelOf(AFile.filename().string()), std::filesystem::absolute(AFile).string(),
                        ASource};
  return input;
}

// The .evtx files under AFolder, in the order of their paths.
std::vector<std::filesystem::path> EvtxFilesUnder(const std::filesystem::path& AFolder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(
      AFolder, std::filesystem::directory_options::skip_permission_denied, error);
  // An iterator error ends the loop and is thrown afterwards; folders that deny permission are
  // skipped instead of failing the search.
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code kindError;
    // kindError is ignored: an entry whose type cannot be read is simply not taken as a file.
    if (it->is_regular_file(kindError) && HasExtension(it->path(), ".evtx")) files.push_back(it->path());
  }
  if (error) throw EChannelError("cannot search " + AFolder.string() + ": " + error.message());
  // Sorting gives an order by path that does not depend on the order in which the directory lists
  // its entries.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<TDumpInput> ListArchiveFiles(const std::vector<std::string>& ASources, const std::string& AEventLogRoot) {
  std::vector<TDumpInput> inputs;
  for (const std::string& source : ASources) {
    const std::filesystem::path path(source);
    std::error_code error;
    // error is not checked: a path that cannot be examined falls through to the next test, and
    // finally to the channel lookup.
    if (std::filesystem::is_directory(path, error)) {
      for (const std::filesystem::path& file : EvtxFilesUnder(path))
        inputs.push_back(InputOf(file, TChannelStore::TChannelKind::ckEvtx, file.string()));
      continue;
    }
    if (std::filesystem::is_regular_file(path, error)) {
      inputs.push_back(InputOf(path,
                               HasExtension(path, ".xml") ? TChannelStore::TChannelKind::ckXml
                                                          : TChannelStore::TChannelKind::ckEvtx,
                               source));
      continue;
    }
    if (AEventLogRoot.empty()) throw EChannelError("no file or folder " + source);
    // Reached only when the source is neither a folder nor a file; a store is built for each such
    // source.
    const TChannelStore store(AEventLogRoot);
    const TChannelStore::TLocation location = store.Locate(source);
    if (!location.Exists) throw EChannelError("no file or channel " + source + " in " + store.Root().string());
    inputs.push_back(InputOf(location.File, location.Kind, source));
  }
  return inputs;
}

}  // namespace zor
