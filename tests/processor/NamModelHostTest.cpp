#include <gtest/gtest.h>

#include "ModelFile.h"
#include "nam/limits.h"

#include <sys/stat.h>

#include <string>

namespace
{
juce::MemoryBlock blockOf (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); }

std::string nested (int levels, const std::string& inner)
{
    return std::string ((size_t) levels, '[') + inner + std::string ((size_t) levels, ']');
}

std::string readError (const juce::File& file)
{
    try
    {
        readModelFile (file);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return {};
}

struct TempFolder
{
    juce::File dir = juce::File::createTempFile ("vantor2-modelfile");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};
} // namespace

TEST (ParseJson, RefusesValuesEnclosedByMoreThanTheLimit)
{
    EXPECT_EQ (vantor::parseJson (blockOf (nested (64, "1"))).dump(), nested (64, "1"));
    EXPECT_THROW (
        {
            try
            {
                vantor::parseJson (blockOf (nested (65, "1")));
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ (e.what(), "This file is not compatible with VTR. Try another NAM file.");
                throw;
            }
        },
        std::runtime_error);

    // A million levels stop at the limit instead of building (and later copying) them.
    EXPECT_THROW (vantor::parseJson (blockOf (nested (1'000'000, "")), 1024, "deep"), std::runtime_error);
    EXPECT_THROW (vantor::parseJson (blockOf ("{\"a\": 1,}")), nlohmann::json::parse_error);
    EXPECT_THROW (vantor::parseJson (blockOf ("{} // comment")), nlohmann::json::parse_error);
    EXPECT_THROW (vantor::parseJson (juce::MemoryBlock()), nlohmann::json::parse_error);
}

TEST (ReadModelFile, RefusesWhatIsNotABoundedRegularFile)
{
    TempFolder temp;
    const auto missing = temp.dir.getChildFile ("missing.nam");
    const auto empty = temp.dir.getChildFile ("empty.nam");
    empty.create();
    const auto fifo = temp.dir.getChildFile ("fifo.nam");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto large = temp.dir.getChildFile ("large.nam");
    {
        juce::FileOutputStream out (large);
        ASSERT_TRUE (out.setPosition ((juce::int64) nam::limits::kMaxModelFileBytes)); // one byte over the cap
        out.writeByte (' ');
    }
    const auto atCap = temp.dir.getChildFile ("cap.nam");
    {
        juce::FileOutputStream out (atCap);
        ASSERT_TRUE (out.setPosition ((juce::int64) nam::limits::kMaxModelFileBytes - 1));
        out.writeByte (' ');
    }

    const std::string tooBad = "File is missing, empty or exceeds the 32 MB limit.";
    EXPECT_EQ (readError (missing), tooBad);
    EXPECT_EQ (readError (empty), tooBad);
    EXPECT_EQ (readError (temp.dir), tooBad);
    EXPECT_EQ (readError (fifo), tooBad); // returns instead of waiting for a writer
    EXPECT_EQ (readError (large), tooBad);
    EXPECT_EQ (readModelFile (atCap).getSize(), (size_t) nam::limits::kMaxModelFileBytes);

    juce::MemoryBlock out;
    EXPECT_EQ (vantor::tryReadModelFile (fifo, out), vantor::ModelFileStatus::notRegular);
    EXPECT_EQ (vantor::tryReadModelFile (large, out), vantor::ModelFileStatus::tooLarge);
    EXPECT_EQ (vantor::tryReadModelFile (empty, out), vantor::ModelFileStatus::empty);
    EXPECT_EQ (vantor::tryReadModelFile (missing, out), vantor::ModelFileStatus::missing);
    EXPECT_EQ (out.getSize(), 0u);
}
