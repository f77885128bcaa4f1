// The kernel library's list: order of the queue and stack operations, sorted
// insertion, release, and misuse stopping the process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "list.h"
#include "support.h"

namespace {

// The test casts between list_* and Item* in both directions, which holds only while link sits at
// offset zero. The same layout lets std::free take the list_* directly.
struct Item {
  list_ link;  // the list header comes first, as every element's does
  int value;
};

Item* NewItem(int value) {
  auto* it = static_cast<Item*>(std::calloc(1, sizeof(Item)));
  it->value = value;
  return it;
}

// The list is circular and its header doubles as the end mark, so the walk stops on coming back to
// L, and an empty list, whose forw is L itself, yields no values.
std::vector<int> Values(list_* L) {
  std::vector<int> out;
  for (list_* e = L->forw; e != L; e = e->forw) out.push_back(reinterpret_cast<Item*>(e)->value);
  return out;
}

int Value(list_* e) { return e == nullptr ? -1 : reinterpret_cast<Item*>(e)->value; }

// Drain takes every element with |take| and returns the values in order.
std::vector<int> Drain(list_* L, list_* (*take)(list_*)) {
  std::vector<int> out;
  // A null from take ends the loop, so draining an empty list returns an empty vector. The
  // elements must come from NewItem, because they are freed here.
  for (list_* e; (e = take(L)) != nullptr;) {
    out.push_back(Value(e));
    std::free(e);
  }
  return out;
}

TEST(KernelList, QueueAndStackOrders) {
  // Push adds at the back and enque at the front, while pop takes from the back and deque from the
  // front. Pushing 1, 2, 3 leaves 1 in front, so pop yields 3, 2, 1 and deque yields 1, 2, 3.
  struct Case {
    const char* name;
    int (*put)(list_*, list_*);
    list_* (*take)(list_*);
    std::vector<int> order;
  } cases[] = {
      {"push, pop", listpush, listpop, {3, 2, 1}},
      {"enque, deque", listenque, listdeque, {3, 2, 1}},
      {"push, deque", listpush, listdeque, {1, 2, 3}},
      {"enque, pop", listenque, listpop, {1, 2, 3}},
  };
  list_* L = listmake("orders");
  ASSERT_NE(L, nullptr);
  EXPECT_STREQ(L->name, "orders");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int v : {1, 2, 3}) EXPECT_EQ(c.put(L, &NewItem(v)->link), 0);
    EXPECT_EQ(L->num, 3);
    EXPECT_EQ(Drain(L, c.take), c.order);
    EXPECT_EQ(L->num, 0);
    EXPECT_EQ(c.take(L), nullptr);
  }
  listfree(L, nullptr);
}

TEST(KernelList, InsertAndRemove) {
  list_* L = listmake(nullptr);
  EXPECT_STREQ(L->name, "");
  // These items live on the stack, so they are unlinked with listrm and never handed to Drain or
  // to a freeing callback.
  Item a{{}, 1}, b{{}, 2}, c{{}, 3};
  Item loose{{}, 9};
  EXPECT_EQ(listrm(L, &loose.link), nullptr);  // empty: nothing changes
  EXPECT_EQ(L->num, 0);
  EXPECT_EQ(L->forw, L);
  listpush(L, &a.link);
  listpush(L, &c.link);
  EXPECT_EQ(listinsert(L, &c.link, &b.link), 3);  // before c
  EXPECT_EQ(Values(L), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(listrm(L, &b.link), &b.link);
  EXPECT_EQ(Values(L), (std::vector<int>{1, 3}));
  EXPECT_EQ(L->back, &c.link);
  EXPECT_EQ(c.link.forw, L);
  listrm(L, &a.link);
  listrm(L, &c.link);
  EXPECT_EQ(L->num, 0);
  EXPECT_EQ(L->forw, L);
  EXPECT_EQ(L->back, L);

  // The header is the caller's own storage here: listmake4hash returns the same address, and
  // listfree4hash clears the name but must not free the header.
  list_ head;
  EXPECT_EQ(listmake4hash("inplace", &head), &head);
  EXPECT_STREQ(head.name, "inplace");
  listpush(&head, &a.link);
  EXPECT_EQ(head.num, 1);
  listrm(&head, &a.link);
  listfree4hash(&head);
  EXPECT_EQ(head.name, nullptr);
  listfree(L, nullptr);
  listfree(nullptr, nullptr);
}

// Positive when the first element holds the larger value: 5 against 3 gives 1, and 3 against 5
// gives -1. With this sign the list below comes out in descending order.
int SignOfDifference(void* e, void* q, void*) {
  int d = reinterpret_cast<Item*>(e)->value - reinterpret_cast<Item*>(q)->value;
  return (d > 0) - (d < 0);
}

TEST(KernelList, SortedInsertKeepsArrivalOfEquals) {
  list_* L = listmake("sorted");
  std::vector<Item*> items;
  for (int v : {3, 1, 5, 3, 4, 1, 5}) {
    items.push_back(NewItem(v));
    EXPECT_EQ(listinsertsort(L, &items.back()->link, nullptr, SignOfDifference), 0);
  }
  EXPECT_EQ(Values(L), (std::vector<int>{5, 5, 4, 3, 3, 1, 1}));
  // Equal elements follow the ones already there.
  std::vector<Item*> order;
  for (list_* e = L->forw; e != L; e = e->forw) order.push_back(reinterpret_cast<Item*>(e));
  // Comparing addresses tells equal values apart: the 5 inserted third must precede the 5 inserted
  // seventh. The value 4 at order[2] occurs once, so its place proves nothing about ties.
  EXPECT_EQ(order[0], items[2]);
  EXPECT_EQ(order[1], items[6]);
  EXPECT_EQ(order[3], items[0]);
  EXPECT_EQ(order[4], items[3]);
  EXPECT_EQ(order[5], items[1]);
  EXPECT_EQ(listinsertsort(nullptr, &items[0]->link, nullptr, SignOfDifference), -1);

  // Static storage lets the lambda count without a capture, which it needs to convert to a plain
  // function pointer.
  static int released;
  released = 0;
  listfree(L, [](void* e) {
    ++released;
    std::free(e);
  });
  EXPECT_EQ(released, 7);
}

// Misuse stops the process with the failed condition, in every build.
TEST(KernelList, MisuseStopsTheProcess) {
  struct Case {
    const char* condition;
    int (*misuse)();
  } cases[] = {
      {"h && e && e2",
       [] {
         list_* L = listmake("x");
         return listinsert(L, L, nullptr);
       }},
      {"h && e", [] { return listpush(nullptr, nullptr); }},
      {"h && e",
       [] {
         list_* L = listmake("x");
         return listenque(L, nullptr);
       }},
      {"h->back == h",
       [] {
         list_* L = listmake("x");
         // L->forw still points to L while back points to stray, so the two ends disagree about
         // the list being empty.
         Item stray{{}, 1};
         L->back = &stray.link;  // forw says empty, back does not
         return listdeque(L) == nullptr ? 0 : 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    // The misuse runs in a child process so that the abort does not end the test program; a normal
    // return would set exited and fail the check.
    ovxtest::ChildResult r = ovxtest::RunChild(c.misuse);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NE(r.err.find(std::string("list: Assertion `") + c.condition + "' failed."), std::string::npos) << r.err;
  }
}

}  // namespace
