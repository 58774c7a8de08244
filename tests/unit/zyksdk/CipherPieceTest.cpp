// The cipher engine's piece command (key, then the piece; the parameters mode and length)
// and the memory stream buffer that feeds memory images to stream operations.
#include "CryptoZYKCommands.h"
#include "MemoryStreamBuf.h"

#include <gtest/gtest.h>

#include <istream>
#include <string>
#include <vector>

using namespace zyk;

TEST(CipherPiece, KeyThenPieceWithModeAndLengthParameters) {
    BYTE key[24];
    for (int i = 0; i < 24; ++i)
        key[i] = BYTE(0xA0 + i);
    std::vector<BYTE> first(512, 0x11), second(8, 0x22);
    CPrivateCommand0116 c(1, key);
    ASSERT_TRUE(c.setPiece(first.data(), 512));
    EXPECT_EQ(c.dataLength(), 536u);
    ASSERT_TRUE(c.setPiece(second.data(), 8));
    EXPECT_EQ(c.dataLength(), 32u);
    EXPECT_EQ(std::vector<BYTE>(c.buffer(), c.buffer() + 24), std::vector<BYTE>(key, key + 24));
    EXPECT_EQ(std::vector<BYTE>(c.buffer() + 24, c.buffer() + 32), second);
    // Nothing of the longer first piece stays behind the shorter one.
    EXPECT_EQ(c.buffer()[32], 0);
    const BYTE* p = c.params();
    EXPECT_EQ(p[0] | p[1] << 8, 1);
    EXPECT_EQ(p[2] | p[3] << 8, 8);

    EXPECT_FALSE(c.setPiece(second.data(), 0));
    EXPECT_FALSE(c.setPiece(second.data(), 513));
    EXPECT_FALSE(c.setPiece(nullptr, 8));
    EXPECT_EQ(c.dataLength(), 32u);

    CPrivateCommand0117 out;
    out.setPieceLength(264);
    EXPECT_EQ(out.params()[0] | out.params()[1] << 8, 264);
}

TEST(MemoryStreamBuf, ReadsItsOwnCopyToTheEnd) {
    std::string block("abc\0def", 7);
    CMemoryStreamBuf buf(block.data(), block.size());
    block[0] = 'X'; // the stream holds a copy
    std::istream in(&buf);
    std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, std::string("abc\0def", 7));
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());

    CMemoryStreamBuf empty(nullptr, 5);
    std::istream none(&empty);
    EXPECT_EQ(none.get(), std::char_traits<char>::eof());
    EXPECT_EQ(empty.length(), 0u);
}

// Pieces read one after another, as a burn reads its sectors: each gets the next bytes, the
// last one what is left.
TEST(MemoryStreamBuf, ReadsInPiecesUpToItsEnd) {
    std::string block(5000, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 7 + 3);
    CMemoryStreamBuf buf(block.data(), block.size());
    std::istream in(&buf);
    std::string read;
    char piece[2048];
    std::vector<std::streamsize> sizes;
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        sizes.push_back(in.gcount());
        read.append(piece, size_t(in.gcount()));
    }
    EXPECT_EQ(sizes, (std::vector<std::streamsize>{2048, 2048, 904}));
    EXPECT_EQ(read, block);
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.bad());
}
