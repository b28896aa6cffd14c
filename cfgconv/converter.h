// The converter program: asks the operator, then turns robot.cfg in the
// current directory from the 3.3X layout (7020 bytes) into the 3.4X layout
// (7025 bytes). Every outcome but a conversion that went through is told on
// the console; a script learns it from the exit code and one line on
// standard error.
#pragma once

#include <string>

namespace cfgconv {

// Scan codes of the two answer keys, by their position on the keyboard.
constexpr int kScanYes = 0x15;
constexpr int kScanNo = 0x31;

// Writes the question and waits for the Y or the N key; other keys are
// ignored. The end of input counts as N.
bool AskToConvert();

// What a conversion came to, for standard error and the exit code.
struct Outcome {
    bool failed = false;  // robot.cfg could not be converted
    std::string note;     // one line for standard error; empty: nothing to say
};

// Converts robot.cfg, reporting every failure on the console.
Outcome ConvertConfig();

// The whole run: the question, then the conversion on Y. Returns the exit
// code: 0 when it converted or the operator said no, 1 when it could not (the
// reason on standard error).
int RunConverter();

}  // namespace cfgconv
