// The converter's console texts, in code page 866.
#pragma once

namespace cfgconv {

extern const char kPromptText[];       // the question at start
extern const char kAccessDeniedText[]; // robot.cfg cannot be opened, DOS error 5
extern const char kNotFoundText[];     // robot.cfg cannot be opened, DOS error 2
extern const char kOpenFailedText[];   // robot.cfg cannot be opened, any other error
extern const char kBadSizeText[];      // robot.cfg is not 7020 bytes long
extern const char kNotChangedText[];   // the new content could not be written
extern const char kBell[];

}  // namespace cfgconv
