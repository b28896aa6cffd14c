/*
 * Takes the stream's sections in place of the output stage. After start(), each section goes
 * through begin(), then text() and sourceAt(), which gather its bytes, then end(), which mirrors
 * them into the temporary file and records the section in modes 'N' and 'P'. The first failure is
 * kept until the next start() and stops later text, writes and hand-overs.
 */
#include "tests/plugin/recording_sink.h"

#include "platform/reasons.h"
#include "common/uu_lines.h"
#include "platform/platform.h"

namespace sinktest {

// Mode 'P' gives ten arguments, with the password and the temporary path before the directory;
// otherwise there are nine, with the directory first.
std::vector<std::string> WriterArgs(const Recorded& r)
{
    const ftn::OutputTarget& t = r.target;
    const common::Text255 subject(r.subject);
    std::vector<const common::Text255*> args = {&t.senderAddressText, &t.fromAddress, &t.toAddress, &subject,
                                        &t.toName, &t.fromName};
    if (t.kind == 'P') {
        args.insert(args.end(), {&t.password, &r.files.tempPath, &t.outputDir, &t.originText});
    } else {
        args.insert(args.end(), {&t.outputDir, &r.files.tempPath, &t.originText});
    }
    std::vector<std::string> out;
    for (const common::Text255* a : args) out.push_back(a->str());
    return out;
}

void RecordingSink::start(const ftn::OutputTarget& target, int, const ftn::StageFiles& files)
{
    target_ = target;
    files_ = files;
    mirror_ = ftn::TempMirror();
    mirror_.handle = files.tempHandle;
    open_ = false;
    handed_ = 0;
    failure_.clear();
}

void RecordingSink::begin(const common::Text255& subject)
{
    // A section left open is still mirrored, but not recorded.
    if (open_) drop();
    current_ = Recorded();
    current_.target = target_;
    current_.files = files_;
    current_.subject = subject.str();
    open_ = true;
}

void RecordingSink::text(const char* bytes, size_t count)
{
    if (!open_ || !failure_.empty()) return;
    current_.text.append(bytes, count);
}

void RecordingSink::sourceAt(uint64_t offset, size_t count)
{
    if (!open_ || !failure_.empty()) return;
    std::string bytes(count, '\0');
    size_t got = 0;
    int code = dos::sys().readAt(files_.sourceHandle, offset, bytes.data(), count, got);
    // A short read counts as a failure, since the rest of the buffer would be encoded as zero
    // bytes.
    if (code == dos::kOk && got != count) code = dos::kDiskRead;
    if (code != dos::kOk) {
        failure_ = dos::Cannot("cannot read", files_.sourcePath, code);
        return;
    }
    std::string lines(common::LinesBytes(count), '\0');
    common::EncodeLines(reinterpret_cast<const unsigned char*>(bytes.data()), count, lines.data());
    current_.text += lines;
}

// The section's text into the temporary file, as the stage mirrors it.
void RecordingSink::endSection()
{
    // Closed before the checks, so a failed section does not stay open.
    open_ = false;
    if (!failure_.empty()) return;
    int code = ftn::MirrorWrite(dos::sys(), mirror_, current_.text.data(), current_.text.size());
    if (code == dos::kOk) code = ftn::MirrorEndSection(dos::sys(), mirror_);
    if (code != dos::kOk) failure_ = dos::Cannot("cannot write", files_.tempPath, code);
}

bool RecordingSink::end()
{
    if (!open_) return failure_.empty();
    endSection();
    if (!failure_.empty()) return false;
    if (target_.kind != 'N' && target_.kind != 'P') return true;
    // Called before the text is cleared, so the callback sees it even with recordTexts off.
    if (onHandOver) onHandOver(current_);
    if (!recordTexts) current_.text.clear();
    sections.push_back(current_);
    // With failAt 2 the first hand-over passes and the second is recorded, then refused; 0 never
    // matches, as the count starts at 1.
    if (++handed_ != failAt) return true;
    failure_ = "section " + current_.subject + " could not be delivered";
    return false;
}

void RecordingSink::drop()
{
    if (open_) endSection();
}

bool RecordingSink::finish()
{
    if (open_) drop();
    return failure_.empty();
}

// Unlike drop(), this leaves the gathered text out of the temporary file.
void RecordingSink::abort() { open_ = false; }

}  // namespace sinktest
