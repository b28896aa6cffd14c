#include "platform/fault_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/cp866.h"
#include "platform/fault_handlers.h"

#ifndef VORLANE_AUTHOR_DATIVE
#define VORLANE_AUTHOR_DATIVE "author"
#endif
#ifndef VORLANE_AUTHOR_EMAIL
#define VORLANE_AUTHOR_EMAIL "author@example.org"
#endif

namespace dos {

namespace {

// The report's fixed texts in code page 866.
const char kRunTimeError[] =  // "Ошибка выполнения программы: "
    "\x8e\xe8\xa8\xa1\xaa\xa0 \xa2\xeb\xaf\xae\xab\xad\xa5\xad\xa8\xef "
    "\xaf\xe0\xae\xa3\xe0\xa0\xac\xac\xeb: ";
const char kErrorPlace[] = "\x8c\xa5\xe1\xe2\xae \xae\xe8\xa8\xa1\xaa\xa8: ";  // "Место ошибки: "
const char kTell[] = "\x91\xae\xae\xa1\xe9\xa8\xe2\xa5 ";                     // "Сообщите "
const char kTo[] = " \xad\xa0 ";                                               // " на "

const char kHexDigits[] = "0123456789ABCDEF";

// The varying parts, ASCII in every character set: "NNN" and "SSSS:OOOO".
// No library formatting, so that the signal handler may use it.
void FormatNumber(int fault, char digits[3])
{
    int low = fault & 0xFF;
    digits[0] = static_cast<char>('0' + low / 100);
    digits[1] = static_cast<char>('0' + low / 10 % 10);
    digits[2] = static_cast<char>('0' + low % 10);
}

void FormatAddress(uint64_t offset, char address[9])
{
    unsigned segment = static_cast<unsigned>((offset / 65536) & 0xFFFF);
    unsigned within = static_cast<unsigned>(offset % 65536);
    for (int i = 0; i < 4; ++i) {
        address[3 - i] = kHexDigits[(segment >> (4 * i)) & 0xF];
        address[8 - i] = kHexDigits[(within >> (4 * i)) & 0xF];
    }
    address[4] = ':';
}

std::string TellLine()
{
    return std::string(kTell) + dos::Utf8ToCp866(VORLANE_AUTHOR_DATIVE) + kTo +
           dos::Utf8ToCp866(VORLANE_AUTHOR_EMAIL) + "\n";
}

// The texts of the report in the terminal's character set, made when the
// report is installed; the handler only copies them.
constexpr size_t kPieceMax = 1024;
struct Piece {
    char bytes[kPieceMax];
    size_t len = 0;
};
Piece firstText;   // "Ошибка выполнения программы: "
Piece secondText;  // "h", a line break, "Место ошибки: "
Piece thirdText;   // a line break and the third line

void Keep(Piece& piece, const std::string& text)
{
    piece.len = text.size() < kPieceMax ? text.size() : kPieceMax;
    std::memcpy(piece.bytes, text.data(), piece.len);
}

void WriteAll(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void Append(char* out, size_t& len, const char* bytes, size_t count)
{
    std::memcpy(out + len, bytes, count);
    len += count;
}

// The whole report, made in one buffer and written by one loop, so that
// nothing else on standard error comes between its parts. Only the first
// fault gets here (the handlers see to it), so the buffer is not shared.
char reportBytes[7 + 3 * kPieceMax + 3 + 9];

// Runs in the signal handler: async-signal-safe calls only.
void WriteReport(int faultNumber, uint64_t imageOffset)
{
    char digits[3];
    char address[9];
    FormatNumber(faultNumber, digits);
    FormatAddress(imageOffset, address);
    size_t len = 0;
    if (dos::IsTerminalFd(STDERR_FILENO)) Append(reportBytes, len, "\x1b[2J\x1b[H", 7);
    Append(reportBytes, len, firstText.bytes, firstText.len);
    Append(reportBytes, len, digits, 3);
    Append(reportBytes, len, secondText.bytes, secondText.len);
    Append(reportBytes, len, address, 9);
    Append(reportBytes, len, thirdText.bytes, thirdText.len);
    WriteAll(STDERR_FILENO, reportBytes, len);
}

}  // namespace

std::string FaultReportText(int faultNumber, uint64_t imageOffset)
{
    char digits[3];
    char address[9];
    FormatNumber(faultNumber, digits);
    FormatAddress(imageOffset, address);
    std::string text = kRunTimeError;
    text.append(digits, 3);
    text += "h\n";
    text += kErrorPlace;
    text.append(address, 9);
    text += "\n";
    text += TellLine();
    return text;
}

void InstallFaultReport()
{
    Keep(firstText, dos::ConvertForTerminal(kRunTimeError));
    Keep(secondText, dos::ConvertForTerminal(std::string("h\n") + kErrorPlace));
    Keep(thirdText, dos::ConvertForTerminal(std::string("\n") + TellLine()));
    dos::InstallFaultHandlers(WriteReport);
}

}  // namespace dos
