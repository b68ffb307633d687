#include "Aead.h"
#include "SystemRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
std::vector<std::uint8_t> fromHex (const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back (static_cast<std::uint8_t> (std::stoi (hex.substr (i, 2), nullptr, 16)));
    return bytes;
}

vantor::aead::Key keyFromHex (const std::string& hex)
{
    vantor::aead::Key key {};
    const auto bytes = fromHex (hex);
    std::copy (bytes.begin(), bytes.end(), key.begin());
    return key;
}

using Bytes = std::vector<std::uint8_t>;
using Tag = std::array<std::uint8_t, vantor::aead::tagBytes>;
using Nonce = std::array<std::uint8_t, vantor::aead::nonceBytes>;
} // namespace

TEST (Aead, XChaCha20Poly1305KnownAnswer)
{
    // The AEAD_XChaCha20_Poly1305 test vector of the XChaCha draft (section A.3.1).
    const auto key = keyFromHex ("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonceBytes = fromHex ("404142434445464748494a4b4c4d4e4f5051525354555657");
    const auto associated = fromHex ("50515253c0c1c2c3c4c5c6c7");
    const std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
                             "sunscreen would be it.";
    const auto expectedCipher = fromHex ("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
                                         "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
                                         "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
                                         "21f9664c97637da9768812f615c68b13b52e");
    const auto expectedTag = fromHex ("c0875924c1c7987947deafd8780acf49");

    Nonce nonce {};
    std::copy (nonceBytes.begin(), nonceBytes.end(), nonce.begin());
    const Bytes plain (text.begin(), text.end());

    Bytes cipher (plain.size());
    Tag tag {};
    vantor::aead::lock (cipher, tag, key, nonce, associated, plain);
    EXPECT_EQ (cipher, expectedCipher);
    EXPECT_EQ (Bytes (tag.begin(), tag.end()), expectedTag);

    Bytes opened (cipher.size());
    ASSERT_TRUE (vantor::aead::unlock (opened, tag, key, nonce, associated, cipher));
    EXPECT_EQ (opened, plain);
}

TEST (Aead, AnyChangeFailsAuthenticationAndReleasesNothing)
{
    vantor::aead::Key key {};
    fillRandomBytes (key.data(), static_cast<int> (key.size()));
    Nonce nonce {};
    fillRandomBytes (nonce.data(), static_cast<int> (nonce.size()));
    const Bytes associated { 1, 2, 3, 4 };
    const Bytes plain (100, 0x5a);

    Bytes cipher (plain.size());
    Tag tag {};
    vantor::aead::lock (cipher, tag, key, nonce, associated, plain);

    const auto opens = [&] (const vantor::aead::Key& k, const Nonce& n, const Bytes& a, const Bytes& c, const Tag& t) {
        Bytes out (c.size(), 0xee);
        const bool ok = vantor::aead::unlock (out, t, k, n, a, c);
        if (! ok)
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (auto b) { return b == 0; })) << "plaintext left behind";
        return ok;
    };

    ASSERT_TRUE (opens (key, nonce, associated, cipher, tag));

    auto otherKey = key;
    otherKey[31] ^= 1;
    EXPECT_FALSE (opens (otherKey, nonce, associated, cipher, tag));
    for (std::size_t i = 0; i < nonce.size(); ++i)
    {
        auto n = nonce;
        n[i] ^= 0x80;
        EXPECT_FALSE (opens (key, n, associated, cipher, tag)) << "nonce byte " << i;
    }
    for (std::size_t i = 0; i < associated.size(); ++i)
    {
        auto a = associated;
        a[i] ^= 1;
        EXPECT_FALSE (opens (key, nonce, a, cipher, tag)) << "associated byte " << i;
    }
    for (std::size_t i = 0; i < cipher.size(); ++i)
    {
        auto c = cipher;
        c[i] ^= 1;
        EXPECT_FALSE (opens (key, nonce, associated, c, tag)) << "ciphertext byte " << i;
    }
    for (std::size_t i = 0; i < tag.size(); ++i)
    {
        auto t = tag;
        t[i] ^= 1;
        EXPECT_FALSE (opens (key, nonce, associated, cipher, t)) << "tag byte " << i;
    }
}

TEST (Aead, SecretBufferKeepsItsContentsAcrossGrowth)
{
    vantor::aead::SecretBuffer buffer;
    std::string expected;
    for (int i = 0; i < 1000; ++i)
    {
        const auto piece = std::to_string (i) + ",";
        buffer.append (piece.data(), piece.size());
        expected += piece;
    }
    ASSERT_EQ (buffer.size(), expected.size());
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (buffer.data()), buffer.size()), expected);

    auto moved = std::move (buffer);
    EXPECT_EQ (buffer.size(), 0u);
    EXPECT_EQ (moved.size(), expected.size());
    moved.release();
    EXPECT_EQ (moved.size(), 0u);
    EXPECT_EQ (moved.data(), nullptr);
}

TEST (SystemRandom, FillsEveryByteAndNeverRepeats)
{
    // 100,000 bytes cross getrandom's single-call size on some kernels; a byte value that
    // never shows up in that many would mean part of the buffer was never written.
    std::vector<std::uint8_t> a (100'000), b (100'000);
    fillRandomBytes (a.data(), static_cast<int> (a.size()));
    fillRandomBytes (b.data(), static_cast<int> (b.size()));
    EXPECT_NE (a, b);
    std::array<int, 256> seen {};
    for (auto byte : a)
        ++seen[byte];
    EXPECT_TRUE (std::all_of (seen.begin(), seen.end(), [] (int n) { return n > 0; }));
    EXPECT_TRUE (std::any_of (a.end() - 16, a.end(), [] (auto byte) { return byte != 0; }));

    std::uint8_t untouched = 7;
    fillRandomBytes (&untouched, 0);
    EXPECT_EQ (untouched, 7);
}
