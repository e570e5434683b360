#pragma once

#include <string>
#include <vector>

#include "service/RecordDump.h"

namespace zor {

// The files that the sources of a dump or forward name, in the order they
// are read: each source in the order given; a folder's .evtx files (any
// letter case of the extension), searched recursively, in the order of
// their paths; a file as it is (by its extension an .xml channel, else
// .evtx); and, where AEventLogRoot is not empty, a channel of that root.
// Throws EChannelError naming a source that is none of these, or a folder
// that cannot be searched.
[[nodiscard]] std::vector<TDumpInput> ListArchiveFiles(const std::vector<std::string>& ASources,
                                                      const std::string& AEventLogRoot);

}  // namespace zor
