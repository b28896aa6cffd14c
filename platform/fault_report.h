// The three-line report of a run-time fault, on standard error, in the
// terminal's character set:
//   "Ошибка выполнения программы: NNNh"
//   "Место ошибки: SSSS:OOOO"
//   "Сообщите <author, dative> на <e-mail>"
// each line ended by "\n" like all console text, after clearing the screen
// (ESC[2J ESC[H) when standard error is a terminal. The program then ends with
// the fault number as its exit code.
#pragma once

#include <cstdint>
#include <string>

namespace dos {

// Prepares the report texts and installs the platform's fault handlers.
void InstallFaultReport();

// The three lines (code page 866, each ended by "\n") for a fault number and
// the faulting instruction's offset from the start of the program's image.
std::string FaultReportText(int fault, uint64_t imageOffset);

}  // namespace dos
