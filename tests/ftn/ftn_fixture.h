// Shared fixture of the FTN output tests: a scratch directory with the fake
// platform, a fresh run of both writers, and helpers for section files.
#pragma once

#include <string>

#include "ftn/serial_store.h"
#include "platform/io_status.h"
#include "tests/ftn/section_writers.h"
#include "tests/support/test_support.h"

using testsupport::RunCommand;

namespace ftntest {

// 15 March 1999, 10:20:30.45: the moment of the known serials.
inline dos::DateTime KnownMoment()
{
    dos::DateTime when;
    when.year = 1999;
    when.month = 3;
    when.day = 15;
    when.hour = 10;
    when.minute = 20;
    when.second = 30;
    when.hundredths = 45;
    return when;
}

// Reads a 16-bit number stored low byte first. The casts keep bytes from 0x80 up from being
// sign-extended into the upper bits, and at() throws when the offset lies outside the bytes.
inline uint16_t Word(const std::string& bytes, size_t offset)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                                 (static_cast<unsigned char>(bytes.at(offset + 1)) << 8));
}

// The names in a directory that are temporary work files.
inline int WorkFilesIn(const std::string& hostDir)
{
    int count = 0;
    for (const std::string& name : testsupport::ListDir(hostDir)) {
        // The length test comes first because size() - 4 would wrap for shorter names.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".$$$") == 0) ++count;
    }
    return count;
}

class FtnTest : public testsupport::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        writers.reset();
        fake.setClock(KnownMoment(), 1);
        testsupport::MakeDirs(at("out"));
        write("section.txt", "section 1 of 1 of file a.zip\r\n\r\nbegin 644 a.zip\r\n#0V%T\r\n`\r\nend\r\n");
    }

    common::Text255 outDir() const { return dosAt("out/"); }
    common::Text255 sectionPath() const { return dosAt("section.txt"); }

    bool sendMessage(const common::Text255& from = "2:5020/1", const common::Text255& to = "2:5020/2",
                     const common::Text255& subject = "a.zip [1/1]", const common::Text255& toName = "Ivan Petrov",
                     const common::Text255& fromName = "Robot")
    {
        return SendSectionAsMessage(writers, from, from, to, subject, toName, fromName, outDir(), sectionPath(),
                                    "Test origin");
    }

    bool sendPacket(const common::Text255& from = "2:5020/1", const common::Text255& to = "2:5020/2",
                    const common::Text255& password = "", const common::Text255& subject = "a.zip [1/1]",
                    const common::Text255& toName = "Ivan Petrov", const common::Text255& fromName = "Robot")
    {
        return SendSectionAsPacket(writers, from, from, to, subject, toName, fromName, password, sectionPath(),
                                   outDir(), "Test origin");
    }

    // The writers of the test's run, and its serials.
    ftn::SectionWriters writers;
    ftn::SerialStore& runSerials() { return writers.serials(); }
};

}  // namespace ftntest
