// The converter's console texts as the terminal receives them (UTF-8), each
// message line ended by "\n".
#pragma once

#include <string>

namespace cfgtext {

// the X, Y and N are Latin
inline const std::string kPrompt = "Преобразовать конфиг робота из 3.3X в 3.4X ? (Y/N)\n";
// the i of фаiл, the s and h of Заshищен are Latin
inline const std::string kAccessDenied = "Не можу писать в ентот фаiл! Заshищен от запысы ! Понял?!\n";
inline const std::string kNotFound = "Не можу найти сие ... под названием robot.cfg\n";
// the o of чтo, the e of сдeлали, the H of Hикак are Latin
inline const std::string kOpenFailed = "Да чтo вы там с диском сдeлали? Hикак не могу прочитать конфиг ;(')\n";
inline const std::string kBadSize = "Invalid size !!!\n\x07";
inline const std::string kNotChanged = "Не можу записать новый конфиг! Файл robot.cfg не изменен.\n";

}  // namespace cfgtext
