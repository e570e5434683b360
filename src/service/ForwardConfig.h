#pragma once

#include <string>
#include <vector>

#include "service/ProgramOptions.h"
#include "support/Json.h"

namespace zor {

// The configuration document a forward runs with: one reader per file
// (named and reading by the file's absolute path, from its first record),
// each with every receiver of the command line (--syslog, --beat with the
// keys of --syslog-option and --beat-option) and of the enabled readers of
// --config (whose other settings, such as processing threads, are kept),
// and the query, exclusions and --reader-option keys of the command line.
// The endpoint, the configuration server and training mode stay off.
//
// The result is meant for TConfigValidator::CheckDocument, so that a forward
// runs only with what the service itself would accept. Throws EZorError for
// a malformed URL or KEY=VALUE, or a --config file that does not pass
// those checks (the problems in the message).
[[nodiscard]] TJSONValue ForwardConfiguration(const TForwardArgs& AArgs, const std::vector<std::string>& AFiles);

}  // namespace zor
