// Text that reaches the terminal outside the screen grid (standard error,
// the status line, the window title) is made safe first: names from a disk,
// an archive or a folder may hold any bytes, and a control sequence among
// them would set the title, clear the screen or move the cursor.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` as UTF-8 that holds no control character: well-formed UTF-8 is
// kept; a byte that is not (a name in code page 437) becomes its code page
// glyph; every control character (C0, DEL, C1, raw or as UTF-8) is shown
// escaped: "\r", "\n", "\t", or "\x1b" and the like.
std::string SafeText(std::string_view text);

}  // namespace platform
