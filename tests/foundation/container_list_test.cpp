/*
 * Checks a doubly linked list of borrowed pointers with a built-in cursor, and a string queue that
 * drops repeated texts. List items are addresses of letters in one array, so contents and cursor
 * compare as short words, and most list cases are tables run on a fresh list. The order is read
 * from the nodes and not through the cursor, which lets a test check both after one operation.
 * Queue nodes are allocated here, handed to the queue, and deleted by the helper that pops them.
 */
#include "foundation/container_list.h"
#include "foundation/wstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Items are the addresses of the letters of one array, so a list reads as a word ("ABC").
char g_letters[] = "ABCDEFGHXYZ";

// Gives the same address for the same letter each time, which is what the list compares. A letter
// outside the array gives null, but the character 0 matches the array's terminator and does not.
void* It(char c)
{
    for (char& l : g_letters) {
        if (l == c)
            return &l;
    }
    return nullptr;
}

std::string Name(void* item) { return item ? std::string(1, *static_cast<char*>(item)) : std::string("-"); }

// Reads the list from its nodes (the cursor stays where it is) and checks the links on the way.
std::string Order(const CContainerList& list)
{
    std::string order;
    const CContainerLinked* prev = nullptr;
    for (const CContainerLinked* node = list.GetHeadNode(); node; node = node->GetNext()) {
        EXPECT_EQ(node->GetPrev(), prev) << "broken back link at " << order.size();
        order += Name(const_cast<CContainerLinked*>(node)->GetItem());
        prev = node;
    }
    // The walk and the stored count are kept separately, so they are checked against each other.
    EXPECT_EQ(static_cast<int>(order.size()), list.GetCount());
    return order;
}

// A unique list refuses a repeated letter, so words with repeats need SetUnique(false) first. A
// failed assertion leaves only this helper; the calling test goes on.
void Fill(CContainerList& list, const std::string& word)
{
    for (char c : word)
        ASSERT_TRUE(list.AddTail(It(c)));
}

}  // namespace

TEST(CContainerListTest, NullAddsChangeNothingAndAnswerTrue)
{
    CContainerList list;
    // True here means only that nothing was refused: the count stays 0.
    EXPECT_TRUE(list.AddHead(nullptr));
    EXPECT_TRUE(list.AddTail(nullptr));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.First(), nullptr);
    Fill(list, "AB");
    EXPECT_TRUE(list.AddTail(nullptr));
    EXPECT_TRUE(list.AddHead(nullptr));
    EXPECT_EQ(Order(list), "AB");
    EXPECT_EQ(list.Find(nullptr), nullptr);
}

TEST(CContainerListTest, UniqueFlagDecidesWhetherAPointerMayRepeat)
{
    CContainerList unique;
    EXPECT_TRUE(unique.IsUnique());
    Fill(unique, "AB");
    EXPECT_FALSE(unique.AddTail(It('A')));
    EXPECT_FALSE(unique.AddHead(It('B')));
    EXPECT_EQ(Order(unique), "AB");

    CContainerList repeated;
    repeated.SetUnique(false);
    Fill(repeated, "ABA");
    EXPECT_TRUE(repeated.AddHead(It('B')));
    EXPECT_EQ(Order(repeated), "BABA");
    repeated.Remove(It('A'));  // the node nearer head goes
    EXPECT_EQ(Order(repeated), "BBA");
    repeated.RemoveAll();
    unique.RemoveAll();
}

TEST(CContainerListTest, WalksMoveTheCursorAndStopAtTheEnds)
{
    CContainerList list;
    EXPECT_EQ(list.Next(), nullptr);  // null cursor yields null
    Fill(list, "ABC");
    EXPECT_EQ(list.Current(), It('A'));  // the first add put the cursor on its node; later adds left it
    EXPECT_EQ(list.Next(), It('B'));
    EXPECT_EQ(list.Next(), It('C'));
    // Stepping past the tail loses the position. Prev cannot come back from there, so the walk is
    // restarted with Last.
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.Current(), nullptr);
    EXPECT_EQ(list.Prev(), nullptr);  // a null cursor stays null
    EXPECT_EQ(list.Last(), It('C'));
    EXPECT_EQ(list.Prev(), It('B'));
    EXPECT_EQ(list.Prev(), It('A'));
    EXPECT_EQ(list.Prev(), nullptr);
    EXPECT_EQ(list.First(), It('A'));
    EXPECT_EQ(list.Find(It('C')), It('C'));
    EXPECT_EQ(list.Find(It('X')), nullptr);
    EXPECT_EQ(list.Current(), It('A'));  // Find leaves the cursor alone
    list.RemoveAll();
}

TEST(CContainerListTest, GetAtCountsFromHeadAndPlacesTheCursor)
{
    struct Case {
        const char* name;
        std::string word;
        int n;
        std::string result;
        std::string cursorAfter;  // "-" for a null cursor
    };
    // The cursor starts on B in "ABC". Index 3 runs off the end and leaves it null, while -1 does
    // not touch it.
    const Case cases[] = {
        {"empty list", "", 0, "-", "-"},
        {"first", "ABC", 0, "A", "A"},
        {"last", "ABC", 2, "C", "C"},
        {"past the end", "ABC", 3, "-", "-"},
        {"negative leaves the cursor", "ABC", -1, "-", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CContainerList list;
        Fill(list, c.word);
        list.GetAt(1);  // cursor on B where there is one
        EXPECT_EQ(Name(list.GetAt(c.n)), c.result);
        EXPECT_EQ(Name(list.Current()), c.cursorAfter);
        list.RemoveAll();
    }
}

TEST(CContainerListTest, RemoveMovesTheCursorByWhereTheNodeWas)
{
    struct Case {
        const char* name;
        std::string word;
        int cursorAt;  // GetAt index before the removal; -2 puts the cursor past the end (null)
        char removed;
        std::string order;
        std::string cursor;
        std::string next;  // what Next yields afterwards
    };
    // Removing an end node puts the cursor on the new node at that end, wherever it was before.
    // Removing a middle node moves it only if it stood there: in "ABCD" with the cursor on D,
    // taking out B leaves it on D, and Next then gives null.
    const Case cases[] = {
        {"head, cursor on tail: cursor to new head", "ABC", 2, 'A', "BC", "B", "C"},
        {"head, null cursor: cursor to new head", "ABC", -2, 'A', "BC", "B", "C"},
        {"tail, cursor on head: cursor to new tail", "ABC", 0, 'C', "AB", "B", "-"},
        {"middle under the cursor: cursor back one", "ABC", 1, 'B', "AC", "A", "C"},
        {"middle elsewhere: cursor stays", "ABCD", 3, 'B', "ACD", "D", "-"},
        {"middle with null cursor: cursor stays null", "ABCD", -2, 'C', "ABD", "-", "-"},
        {"only node: list empty", "A", 0, 'A', "", "-", "-"},
        {"absent item: nothing changes", "ABC", 1, 'X', "ABC", "B", "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CContainerList list;
        Fill(list, c.word);
        // Index 99 is past the end of every word here and so clears the cursor; a negative index
        // would leave it in place.
        list.GetAt(c.cursorAt == -2 ? 99 : c.cursorAt);
        list.Remove(It(c.removed));
        EXPECT_EQ(Order(list), c.order);
        EXPECT_EQ(Name(list.Current()), c.cursor);
        // Next moves the cursor, so it has to come after the check of Current.
        EXPECT_EQ(Name(list.Next()), c.next);
        // An empty order is handled apart because substr would throw on it. Last also tests the
        // tail pointer, which the forward walk in Order never uses.
        std::string tail = c.order.empty() ? "-" : c.order.substr(c.order.size() - 1);
        EXPECT_EQ(Name(list.Last()), tail);
        list.RemoveAll();
    }
}

TEST(CContainerListTest, InsertAfterAndBeforeMoveTheItemNextToTheOther)
{
    struct Case {
        const char* name;
        bool after;  // InsertAfter, else InsertBefore
        char item;
        char other;  // 0 for null
        bool result;
        std::string order;
    };
    // The item is taken out first and then placed, so positions refer to the shortened list:
    // moving A after C goes from "ABC" through "BC" to "BCA". If the other item is absent, the
    // removal is not undone and the result is false. An item equal to the other is refused with
    // the list intact.
    const Case cases[] = {
        {"after null: to head", true, 'X', 0, true, "XABC"},
        {"before null: to tail", false, 'X', 0, true, "ABCX"},
        {"after the tail", true, 'A', 'C', true, "BCA"},
        {"after the head", true, 'C', 'A', true, "ACB"},
        {"after what becomes the tail", true, 'C', 'B', true, "ABC"},
        {"before the head", false, 'C', 'A', true, "CAB"},
        {"before a middle node", false, 'A', 'C', true, "BAC"},
        {"after an absent other: item stays removed", true, 'A', 'Y', false, "BC"},
        {"before an absent other: item stays removed", false, 'B', 'Y', false, "AC"},
        {"absent item and absent other", true, 'X', 'Y', false, "ABC"},
        {"item equal to other", true, 'A', 'A', false, "ABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CContainerList list;
        Fill(list, "ABC");
        // It(0) would return the address of the terminator, so null has to be chosen here.
        void* other = c.other ? It(c.other) : nullptr;
        bool result = c.after ? list.InsertAfter(It(c.item), other) : list.InsertBefore(It(c.item), other);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Order(list), c.order);
        EXPECT_EQ(Name(list.Last()), c.order.substr(c.order.size() - 1));
        list.RemoveAll();
    }
    CContainerList list;
    Fill(list, "AB");
    // Unlike AddHead and AddTail, which answer true for a null item, the insert calls answer
    // false.
    EXPECT_FALSE(list.InsertAfter(nullptr, It('A')));
    EXPECT_FALSE(list.InsertBefore(nullptr, It('A')));
    list.GetAt(1);
    EXPECT_TRUE(list.InsertAfter(It('X'), It('A')));  // a direct insertion leaves the cursor
    EXPECT_EQ(Order(list), "AXB");
    EXPECT_EQ(list.Current(), It('B'));
    list.RemoveAll();
}

TEST(CContainerListTest, RemoveAllEmptiesTheListButLeavesTheItems)
{
    CContainerList list;
    Fill(list, "ABCDE");
    // Puts the cursor in the middle, so that the null expected below must come from RemoveAll.
    list.GetAt(2);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHeadNode(), nullptr);
    EXPECT_EQ(list.Current(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    // The list frees its nodes only; the items stay with the caller.
    EXPECT_STREQ(g_letters, "ABCDEFGHXYZ");
    Fill(list, "BA");  // usable again
    EXPECT_EQ(Order(list), "BA");
    EXPECT_EQ(list.Current(), It('B'));
    // The list goes away holding nodes: its destructor frees them (the leak checker would report).
}

namespace {

// The node gets its own copy of the text because it frees that text when deleted, which a literal
// would not survive.
CStringQueueNode* MakeNode(const char16_t* text) { return new CStringQueueNode(WStrDup(text)); }

std::u16string PopText(CStringQueue& queue)
{
    CStringQueueNode* node = queue.PopFront();
    if (!node)
        return u"<none>";
    EXPECT_EQ(node->next, nullptr);
    std::u16string text = node->text ? std::u16string(node->text) : u"<null>";
    EXPECT_EQ(node->length, node->text ? static_cast<int>(text.size()) : 0);
    delete node;
    return text;
}

}  // namespace

TEST(CStringQueueTest, KeepsOneNodePerTextInArrivalOrder)
{
    CStringQueue queue;
    EXPECT_TRUE(queue.IsEmpty());
    queue.Append(nullptr);
    // The second "a" and "b" are dropped while "A" is kept, so the comparison is case-sensitive.
    // No pointer to a dropped node is kept here, which leaves its disposal to the queue.
    for (const char16_t* text : {u"a", u"b", u"a", u"c", u"b", u"A"})
        queue.Append(MakeNode(text));
    queue.Append(new CStringQueueNode(nullptr));
    queue.Append(new CStringQueueNode(nullptr));  // a null text equals only a null text
    queue.Append(MakeNode(u""));
    std::vector<std::u16string> popped;
    // Six nodes should remain, so the seventh pop must find the queue empty.
    for (int i = 0; i < 7; ++i)
        popped.push_back(PopText(queue));
    EXPECT_EQ(popped, (std::vector<std::u16string>{u"a", u"b", u"c", u"A", u"<null>", u"", u"<none>"}));
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(CStringQueueTest, APoppedTextMayBeQueuedAgain)
{
    CStringQueue queue;
    queue.Append(MakeNode(u"/music/a"));
    queue.Append(MakeNode(u"/music/b"));
    EXPECT_EQ(PopText(queue), u"/music/a");
    queue.Append(MakeNode(u"/music/a"));  // only queued texts are compared
    // This text is still queued, so the new node is dropped and the old one keeps its place ahead
    // of "/music/a".
    queue.Append(MakeNode(u"/music/b"));
    EXPECT_EQ(PopText(queue), u"/music/b");
    EXPECT_EQ(PopText(queue), u"/music/a");
    EXPECT_EQ(PopText(queue), u"<none>");
    queue.Append(MakeNode(u"/music/c"));  // left queued: the destructor frees it with its text
}
