// The three lines of the fault report.
#include <iconv.h>

#include "platform/fault_report.h"
#include "tests/support/test_support.h"

namespace {

std::string ToCp866(const std::string& utf8)
{
    iconv_t cd = iconv_open("CP866", "UTF-8");
    // Code page 866 takes one byte a character and UTF-8 at least one, so the input's length is
    // room enough: "на" is 4 bytes in and 2 out.
    std::string out(utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = out.data();
    size_t oLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &oLeft);
    iconv_close(cd);
    // iconv lowers oLeft by each byte it writes, so what is left counts the unused tail: 2 of the
    // 4 for "на", which would otherwise stay as NULs.
    out.resize(out.size() - oLeft);
    return out;
}

TEST(CommonFaultReport, ThreeLinesInCodePage866)
{
    const std::string tell = ToCp866(std::string("Сообщите ") + VORLANE_AUTHOR_DATIVE + " на " + VORLANE_AUTHOR_EMAIL) + "\n";
    struct Case {
        int fault;
        uint64_t offset;
        const char* number;
        const char* place;
    };
    // The number is decimal, padded to three digits; the place is the offset's upper and lower 16
    // bits in hex, so 0x0001ABCD reads 0001:ABCD.
    const Case cases[] = {
        {200, 0x2C4B, "200", "0000:2C4B"},
        {2, 0x0001ABCD, "002", "0001:ABCD"},
        {216, 0xFFFFFFFF, "216", "FFFF:FFFF"},
        {203, 0, "203", "0000:0000"},
        {0x1FF, 0x12345678, "255", "1234:5678"},  // the number's low byte
    };
    for (const Case& c : cases) {
        std::string expected = ToCp866("Ошибка выполнения программы: ") + c.number + "h\n" +
                               ToCp866("Место ошибки: ") + c.place + "\n" + tell;
        EXPECT_EQ(dos::FaultReportText(c.fault, c.offset), expected) << c.fault;
    }
}

}  // namespace
