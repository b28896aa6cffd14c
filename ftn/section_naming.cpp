#include "ftn/section_naming.h"

#include "platform/byte_file.h"
#include "platform/io_status.h"
#include "platform/reasons.h"
#include "netmail/message_text.h"
#include "netmail/stored_message.h"
#include "platform/platform.h"

namespace ftn {

namespace {

constexpr long kNameAttempts = 65536;  // as many serials as there are message numbers

// A name that would pass 255 characters with the directory is no name.
std::string TooLong(const NamingPlace& place, const common::Text255& name)
{
    if (place.dir.size() + name.size() <= common::Text255::kMax) return std::string();
    return "cannot name " + place.dir.str() + name.str() + ": the path is longer than 255 characters";
}

// Gives the file its name in the directory. kOk, kFileExists (the name is
// taken), or another code.
int LinkFile(dos::Platform& platform, const NamingPlace& place, SectionFile& file, const common::Text255& name)
{
    if (place.unnamedFiles) return platform.linkUnnamed(file.handle, place.dirHandle, name);
    int code = platform.linkNew(file.workPath, place.dir + name);
    if (code == dos::kOk) file.workPath = common::Text255();
    return code;
}

// The serial into its place in the file's MSGID line.
std::string PutSerial(dos::Platform& platform, const NamingPlace& place, SectionFile& file,
                      const common::Text255& serial)
{
    if (file.serialCount == 0) return std::string();
    int code = platform.writeAt(file.handle, file.serialAt, serial.data(), static_cast<size_t>(file.serialCount));
    if (code == dos::kOk) return std::string();
    return dos::Cannot("cannot write a message into", place.dir, code);
}

}  // namespace

Lastread ReadLastread(const common::Text255& netmailDir)
{
    Lastread found;
    // A path that would pass 255 characters names no lastread.
    if (netmailDir.size() + 8 > common::Text255::kMax) return found;
    dos::ByteFile file;
    const bool opened = dos::FileOpen(file, netmailDir + netmail::kLastreadName, dos::OpenMode::ReadWrite);
    const int code = dos::IoResult();
    if (!opened) {
        if (code != dos::kFileNotFound) found.state = Lastread::Unusable;
        found.code = code;
        return found;
    }
    unsigned char bytes[2] = {0, 0};
    const size_t got = dos::FileRead(file, bytes, 2);
    dos::FileClose(file);
    dos::IoResult();
    if (got < 2) {
        found.state = Lastread::TooShort;
        return found;
    }
    found.state = Lastread::Holds;
    found.held = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return found;
}

uint16_t FirstNumber(const Lastread& lastread)
{
    return netmail::MessageNumberFrom(lastread.state == Lastread::Holds ? lastread.held : 0);
}

NamingPlace OpenNamingPlace(dos::Platform& platform, const common::Text255& dir)
{
    NamingPlace place;
    place.dir = dir;
    int code = platform.openDirectory(dir, place.dirHandle);
    if (code != dos::kOk) {
        place.dirHandle = -1;
        place.dirError = code;
        return place;
    }
    // Where one sync of the file system is not known to reach the storage
    // (a FUSE daemon is never told of it), each file is flushed itself.
    place.syncFileSystem = platform.syncFileSystemReaches(place.dirHandle);
    // One unnamed file tells whether the file system has them; without them
    // the files are written under work names.
    int probe = -1;
    code = platform.createUnnamed(place.dirHandle, probe);
    if (code == dos::kOk) {
        platform.close(probe);
    } else if (code == dos::kInvalidFunction) {
        place.unnamedFiles = false;
    } else {
        place.dirError = code;
    }
    return place;
}

void CloseNamingPlace(dos::Platform& platform, NamingPlace& place)
{
    if (place.dirHandle >= 0) platform.close(place.dirHandle);
    place.dirHandle = -1;
}

std::string CreateSectionFile(dos::Platform& platform, WorkNames& names, const NamingPlace& place,
                              SectionFile& file)
{
    if (place.dirError != 0) return dos::Cannot("cannot write into", place.dir, place.dirError);
    if (place.unnamedFiles) {
        int code = platform.createUnnamed(place.dirHandle, file.handle);
        if (code == dos::kOk) return std::string();
        file.handle = -1;
        return dos::Cannot("cannot create a file in", place.dir, code);
    }
    int code = CreateWorkFile(platform, names, place.dir, file.handle, file.workPath);
    if (code != dos::kOk) return dos::Cannot("cannot create a file in", place.dir, code);
    return std::string();
}

void DiscardSectionFile(dos::Platform& platform, SectionFile& file)
{
    if (file.handle >= 0) platform.close(file.handle);
    file.handle = -1;
    if (!file.workPath.empty()) {
        platform.erase(file.workPath);
        file.workPath = common::Text255();
    }
}

std::string GiveSerial(dos::Platform& platform, SerialStore& serials, const NamingPlace& place, SectionFile& file,
                       uint8_t counter)
{
    file.serial = serials.makeAhead(counter, file.made);
    return PutSerial(platform, place, file, file.serial);
}

std::string NameStoredMessage(dos::Platform& platform, const NamingPlace& place, SectionFile& file,
                              FtnModule& messages, NumberSearch& search)
{
    std::string failure;
    uint16_t number = netmail::MessageNumberFrom(search.next);
    for (long attempt = 0; attempt < netmail::kMessageNumbers; ++attempt) {
        common::Text255 name = netmail::NumText(number) + ".msg";
        failure = TooLong(place, name);
        if (!failure.empty()) return failure;
        int code = LinkFile(platform, place, file, name);
        if (code == dos::kOk) {
            search.resume = true;
            search.next = netmail::MessageNumberAfter(number);
            messages.messageCounter = static_cast<uint8_t>(messages.messageCounter + 1);
            return std::string();
        }
        if (code != dos::kFileExists) return dos::Cannot("cannot create", place.dir + name, code);
        number = netmail::MessageNumberAfter(number);
    }
    return netmail::NoFreeMessageNumber(dos::Named(place.dir));
}

std::string NamePacket(dos::Platform& platform, SerialStore& serials, const NamingPlace& place, SectionFile& file,
                       FtnModule& packets)
{
    for (long attempt = 0; attempt < kNameAttempts; ++attempt) {
        // A name that is taken gives the packet the next serial, written into
        // its MSGID line as well, so that name and MSGID agree.
        if (attempt > 0) {
            std::string failure = GiveSerial(platform, serials, place, file, packets.messageCounter);
            if (!failure.empty()) return failure;
            int code = platform.flush(file.handle);
            if (code != dos::kOk) return dos::Cannot("cannot force a message to the disk in", place.dir, code);
            code = serials.storeThrough(file.made);
            if (code == dos::kOk) code = serials.sync(platform);
            if (code != dos::kOk) return serials.reason(code);
        }
        common::Text255 name = file.serial + ".pkt";
        std::string failure = TooLong(place, name);
        if (!failure.empty()) return failure;
        int code = LinkFile(platform, place, file, name);
        if (code == dos::kOk) {
            packets.messageCounter = static_cast<uint8_t>(packets.messageCounter + 1);
            return std::string();
        }
        if (code != dos::kFileExists) return dos::Cannot("cannot create", place.dir + name, code);
    }
    return "no free packet name in " + dos::Named(place.dir);
}

void StartNumberSearch(NumberSearch& search, const common::Text255& dir)
{
    if (!(search.dir == dir)) {
        search = NumberSearch();
        search.dir = dir;
    }
    if (!search.resume) search.next = FirstNumber(ReadLastread(dir));
}

}  // namespace ftn
