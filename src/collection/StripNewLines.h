#pragma once

#include <string>

namespace zor {

// A reader's "stripNewLines": replaces every CR LF pair of AText by one
// blank, then removes every remaining CR and LF; whether there was any.
bool StripNewLines(std::string& AText);

}  // namespace zor
