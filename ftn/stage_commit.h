// The output stage's committer and group commit (ftn/stage_commit.cpp).
#pragma once

#include <string>

namespace ftn {

// A failure while naming: nothing more is named (a sync that failed is never
// tried again as if the data were safe), and the run file keeps no serial
// that no named file carries.
void FailPublish(const std::string& why);
// The files of the sections not named closed (an unnamed one vanishes, a
// work name is removed), and the sections forgotten.
void DiscardSections();
// The oldest sealed batch gets its names in order, once its sync has
// returned.
void NameSealed();
// A batch is complete: it is sealed, and its sync asked for, before the
// batch sealed before it gets its names.
void GroupCommit();
// Commits every piece that is done, in order; with `wait`, waits for one
// first when none is.
void Commit(bool wait);
// Room for one more piece in the pipeline, and for one more section when
// `section`: the committer commits what is done, and names what is complete,
// until there is.
void MakeRoom(bool section);

}  // namespace ftn
