// SHA-256 against the published test vectors, fed whole and in pieces that
// cross the 64-byte blocks.
#include <gtest/gtest.h>

#include "common/sha256.h"

namespace {

// Hashes each text once per piece size and expects the same digest every time, so the result must
// depend on the bytes and not on how they were split between add() calls.
TEST(Sha256, PublishedVectors)
{
    struct Case {
        std::string bytes;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // In the long text, the second piece of 63 ends one block and puts 62 bytes in the next.
        for (size_t piece : {c.bytes.size() + 1, size_t{1}, size_t{63}, size_t{65}}) {
            common::Sha256 h;
            // The empty text makes no add() call, so hex() is asked of a fresh object.
            for (size_t at = 0; at < c.bytes.size(); at += piece) h.add(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
            EXPECT_EQ(h.hex(), c.digest) << c.bytes.size() << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
