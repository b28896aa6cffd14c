// The converter program: asks the operator, then turns robot.cfg in the
// current directory from the 3.3X layout (7020 bytes) into the 3.4X layout
// (7025 bytes). Every outcome but a conversion that went through is told on
// the console; the exit code is 0.
#pragma once

namespace cfgconv {

// Scan codes of the two answer keys, by their position on the keyboard.
constexpr int kScanYes = 0x15;
constexpr int kScanNo = 0x31;

// Writes the question and waits for the Y or the N key; other keys are
// ignored. The end of input counts as N.
bool AskToConvert();

// Converts robot.cfg, reporting every failure on the console.
void ConvertConfig();

// The whole run: the question, then the conversion on Y. Returns the exit code.
int RunConverter();

}  // namespace cfgconv
