#pragma once

#include <QString>

namespace korvantis {

// The developer-options guide: 32 lines, each followed by a line feed (so the text ends with one).
// Fixed; the guide window shows it as it is.
QString developer_guide_text();

} // namespace korvantis
