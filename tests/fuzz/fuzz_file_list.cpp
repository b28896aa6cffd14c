// FindListEntry over a files.lst in a scratch plug-in directory, on the real
// file system. The input's first line (up to its first LF, cut to 255) is the
// request; the bytes behind that LF are the list.
//
// Checked: the list opens; the entry's name and path stay within 255
// characters and the name holds no blank, CR, LF or 0x1A; a match means
// UpperText(name) == UpperText(request); no file failure is left pending; and
// name, path and match equal a reference search (first match from the top,
// comment lines keep the path before them, the last line read when nothing
// matches, a matched path without ":" put under pluginDir + "FILES\").
#include <cstdint>
#include <string>

#include "platform/io_status.h"
#include "plugin/file_list.h"
#include "plugin/words.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct RefLookup {
    std::string name;
    std::string path;
    bool matches = false;
};

RefLookup ReferenceSearch(const std::string& bytes, const std::string& request, const std::string& pluginDir)
{
    RefLookup r;
    const std::string wanted = fuzz::RefUpper(request);
    fuzz::RefText text(bytes);
    for (;;) {
        const std::string line = text.readLine();
        r.name = fuzz::RefFirstWord(line);
        if (r.name.empty() || r.name[0] != ';') r.path = fuzz::RefFirstWord(fuzz::RefRestAfterWord(line));
        if (text.eof()) break;
        if (fuzz::RefUpper(r.name) == wanted) break;
    }
    r.matches = fuzz::RefUpper(r.name) == wanted;
    if (r.matches && r.path.find(':') == std::string::npos) r.path = fuzz::Cut255(pluginDir + "FILES\\" + r.path);
    return r;
}

bool Holds(const common::Text255& t, char c) { return t.view().find(c) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t lf = input.find('\n');
    const std::string request = fuzz::Cut255(input.substr(0, lf));
    const std::string list = lf == std::string::npos ? std::string() : input.substr(lf + 1);
    fuzz::WriteHostFile(fuzz::ScratchHostDir() + "files.lst", list);

    const common::Text255 pluginDir = fuzz::ScratchDosDir();
    const plugin::ListLookup got = plugin::FindListEntry(pluginDir, common::Text255(request));

    FUZZ_CHECK(got.opened, "files.lst not opened");
    FUZZ_CHECK(dos::PendingIoStatus() == 0, "file status left pending: " + std::to_string(dos::IoResult()));
    FUZZ_CHECK(got.entry.name.size() <= 255 && got.entry.path.size() <= 255, "entry longer than 255");
    for (char c : {' ', '\r', '\n', '\x1A'}) {
        FUZZ_CHECK(!Holds(got.entry.name, c),
                   "entry name holds a blank, CR, LF or 0x1A: " + fuzz::Escaped(got.entry.name));
    }
    if (got.matches) {
        FUZZ_CHECK(plugin::UpperText(got.entry.name) == plugin::UpperText(common::Text255(request)),
                   "match " + fuzz::Escaped(got.entry.name) + " for request " + fuzz::Escaped(request));
    }

    const RefLookup want = ReferenceSearch(list, request, pluginDir.str());
    FUZZ_CHECK(got.matches == want.matches, std::string("match ") + (got.matches ? "found" : "not found") +
                                                " for request " + fuzz::Escaped(request) + ", expected the other");
    FUZZ_CHECK(got.entry.name.str() == want.name,
               "entry name " + fuzz::Escaped(got.entry.name) + ", expected " + fuzz::Escaped(want.name));
    FUZZ_CHECK(got.entry.path.str() == want.path,
               "entry path " + fuzz::Escaped(got.entry.path) + ", expected " + fuzz::Escaped(want.path));
    return 0;
}
