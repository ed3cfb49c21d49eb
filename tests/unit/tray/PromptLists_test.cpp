// The prompt lists as the forms read them: name-value lookups and setters, the field-line grammar (absent
// elements kept from the previous prompt, a fourth element refused), and the wiping of replaced lines.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/SecureWipe.h"
#include "support/CardPrompt.h"
#include "support/FreedBlocks.h"
#include "tray/PromptLists.h"

namespace {

const std::string kPan = "4111111111111111";

}  // namespace

TEST(PromptLists, ValuesByName)
{
    const XStringList list = {"Name=Bob", "name=Alice", "Other", "CardNumber=", "X=a=b", "=anonymous"};
    struct Case {
        const char* Name;
        const char* Value;
        int Index;
    } cases[] = {
        {"NAME", "Bob", 0},     // the first line, without regard to case
        {"Other", "", -1},      // a line without "=" has no name
        {"X", "a=b", 4},        // the value is everything after the first "="
        {"cardnumber", "", 3},  // a line with no value
        {"Missing", "", -1},   {"", "anonymous", 5}, {"Nam", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ListValue(list, c.Name), c.Value);
        EXPECT_EQ(ListIndexOfName(list, c.Name), c.Index);
    }
}

TEST(PromptLists, SettersReplaceAppendAndRemove)
{
    struct Case {
        const char* What;
        bool Put;  // PutListValue rather than SetListValue
        const char* Name;
        std::string Value;
        XStringList After;
    } cases[] = {
        {"replaces the first line, keeping its name", false, "pin", "9999", {"PIN=9999", "Field=", "pin=2"}},
        {"appends a new name", false, "Zip", "12345", {"PIN=1", "Field=", "pin=2", "Zip=12345"}},
        {"an empty value removes the first line", false, "PIN", "", {"Field=", "pin=2"}},
        {"an empty value for a missing name changes nothing", false, "None", "", {"PIN=1", "Field=", "pin=2"}},
        {"line breaks and NUL are stripped",
         false,
         "Field",
         std::string("a\r\nResult=OK\0b", 14),
         {"PIN=1", "Field=aResult=OKb", "pin=2"}},
        {"put keeps an empty line", true, "PIN", "", {"PIN=", "Field=", "pin=2"}},
        {"put fills an empty line", true, "field", "7", {"PIN=1", "Field=7", "pin=2"}},
        {"put appends an empty line", true, "New", "", {"PIN=1", "Field=", "pin=2", "New="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        XStringList list = {"PIN=1", "Field=", "pin=2"};
        if (c.Put)
            PutListValue(list, c.Name, c.Value);
        else
            SetListValue(list, c.Name, c.Value);
        EXPECT_EQ(list, c.After);
    }
}

TEST(PromptLists, AddedLinesCarryNoLineBreaks)
{
    XStringList list;
    AddLine(list, std::string("TrackInfo=;4111\r\n\0Result=OK", 27));
    AddValueLine(list, "CardNumber", "41\n11");
    EXPECT_EQ(list, (XStringList{"TrackInfo=;4111Result=OK", "CardNumber=4111"}));
}

TEST(PromptLists, FieldLineGrammar)
{
    // One form's entry across its prompts: an absent element keeps the previous prompt's value.
    struct Case {
        const char* Line;
        const char* FieldName;
        const char* Caption;
        int MaxLen;
    } cases[] = {
        {"PIN=Enter PIN=-4", "PIN", "Enter PIN", -4},
        {"CVV2=Enter Card Security Code", "CVV2", "Enter Card Security Code", -4},  // MaxLen kept
        {"House=Enter Street Number=", "House", "Enter Street Number", -4},         // nothing after the last "="
        {"BillingZip==9", "BillingZip", "", 9},                                     // an empty caption is an element
        {"Option", "Option", "", 9},
        {"", "Option", "", 9},  // no element at all
        {"=Caption only=5", "", "Caption only", 5},
        {"A=B=abc", "A", "B", 10},  // no integer counts as 10
        {"A=B= 12", "A", "B", 12},
        {"A=B=12 ", "A", "B", 10},
        {"A=B=2147483648", "A", "B", 10},
        {"A=B=-2147483648", "A", "B", INT_MIN},
        {kCardPromptLine, "CardNumber", kCardPromptCaption, 32},
        {"A=B=C=", "A", "B", 10},  // the text after the last "=" is empty: three elements
    };
    XFieldEntry entry;
    EXPECT_EQ(entry.FieldName, "");
    EXPECT_EQ(entry.Caption, "");
    EXPECT_EQ(entry.MaxLen, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        std::string error;
        ASSERT_TRUE(SplitFieldLine(entry, c.Line, error)) << error;
        EXPECT_EQ(entry.FieldName, c.FieldName);
        EXPECT_EQ(entry.Caption, c.Caption);
        EXPECT_EQ(entry.MaxLen, c.MaxLen);
    }
}

TEST(PromptLists, FourthElementIsRefused)
{
    for (const char* line : {"A=B=C=D", "A=B=C==", "Clerk=Enter=3=x=y"}) {
        SCOPED_TRACE(line);
        XFieldEntry entry;
        std::string error;
        EXPECT_FALSE(SplitFieldLine(entry, line, error));
        EXPECT_EQ(error, std::string("Invalid Element(3) in \"") + line + "\"");
    }
}

TEST(PromptLists, EntryLimitOfEveryLength)
{
    EXPECT_EQ(EntryLimit(-4), 4);
    EXPECT_EQ(EntryLimit(32), 32);
    EXPECT_EQ(EntryLimit(0), 0);
    EXPECT_EQ(EntryLimit(INT_MIN), INT_MAX);
}

TEST(PromptLists, ReplacedAndMovedLinesAreWiped)
{
    XStringList list;
    const std::string first = "F1=" + kPan, grownText = "x" + kPan;  // the test's own copies, made first
    XFreedBlockWatch watch(kPan);
    // Enough lines to grow the list several times; each holds the account number in a short or long text.
    for (int i = 0; i < 40; ++i) AddValueLine(list, "F" + std::to_string(i), kPan);
    SetListValue(list, "F3", "1");  // replaced
    PutListValue(list, "F4", "");   // emptied
    SetListValue(list, "F5", "");   // removed
    RemoveLine(list, 0);            // removed from the front: the rest move down
    std::string grown = "x";
    for (char c : kPan) AppendWiped(grown, std::string(1, c));
    EXPECT_EQ(grown, grownText);
    SecureWipe(grown);
    EXPECT_EQ(list.size(), 38u);
    EXPECT_EQ(list[0], first);
    WipeList(list);
    EXPECT_EQ(watch.Unwiped(), 0);
    EXPECT_GT(watch.Freed(), 0);
}
