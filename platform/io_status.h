// The pending I/O status: every file operation that fails leaves its DOS error
// code here; the program reads and clears it with IoResult right after the
// operations whose failure it handles. While a failure is pending, line reads
// and text writes on text files do nothing and their end-of-file test reports
// the end; every other operation goes ahead regardless.
#pragma once

namespace dos {

// Records a failure (a later failure replaces an earlier one); kOk is ignored.
void SetIoStatus(int dosError);
// The pending code, without clearing it.
int PendingIoStatus();
// The pending code, cleared.
int IoResult();

}  // namespace dos
