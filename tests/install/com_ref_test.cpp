// The one owner of component-object references and its query, against an object that counts its
// references and answers a query as each case tells it.
#include <gtest/gtest.h>

#include <cstdint>

#include "install/abi.h"
#include "install/com_ref.h"

namespace qm::install {
namespace {

struct CountedObject final : abi::Unknown {
  enum class Answer { kGives, kRefuses, kSucceedsWithoutPointer };
  Answer answer = Answer::kGives;
  int references = 1;  // the test's own

  abi::HResult QM_ABI QueryInterface(const abi::Guid&, void** out) override {
    *out = nullptr;
    switch (answer) {
      case Answer::kGives:
        *out = this;
        AddRef();
        return abi::kOk;
      case Answer::kRefuses:
        return abi::kNoInterface;
      case Answer::kSucceedsWithoutPointer:
        return abi::kOk;
    }
    return abi::kUnexpected;
  }
  std::uint32_t QM_ABI AddRef() override { return static_cast<std::uint32_t>(++references); }
  std::uint32_t QM_ABI Release() override { return static_cast<std::uint32_t>(--references); }
};

TEST(ComQuery, AnswersWithTheObjectsStatusAndHoldsOnlyWhatSucceeded) {
  const struct {
    const char* name;
    CountedObject::Answer answer;
    abi::HResult status;
    bool holds;
  } cases[] = {
      {"gives", CountedObject::Answer::kGives, abi::kOk, true},
      {"refuses", CountedObject::Answer::kRefuses, abi::kNoInterface, false},
      {"success without a pointer", CountedObject::Answer::kSucceedsWithoutPointer, abi::kPointer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountedObject object;
    object.answer = c.answer;
    {
      CountedObject dummy;  // what `out` held before the query is released by it
      Ref<abi::Unknown> out = Ref<abi::Unknown>::share(&dummy);
      EXPECT_EQ(query(&object, out), c.status);
      EXPECT_EQ(dummy.references, 1);
      EXPECT_EQ(static_cast<bool>(out), c.holds);
      EXPECT_EQ(object.references, c.holds ? 2 : 1);
    }
    EXPECT_EQ(object.references, 1) << "every reference the query took is given back";
  }
}

TEST(ComRef, ReleasesEachReferenceExactlyOnce) {
  CountedObject object;
  {
    Ref<abi::Unknown> first = Ref<abi::Unknown>::share(&object);
    Ref<abi::Unknown> copy = first;
    EXPECT_EQ(object.references, 3);
    Ref<abi::Unknown> moved = std::move(copy);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): a moved-from owner is empty
    EXPECT_EQ(object.references, 3);
    first = moved;  // assigning the same object keeps the count right
    EXPECT_EQ(object.references, 3);
    moved.reset();
    moved.reset();
    EXPECT_EQ(object.references, 2);
  }
  EXPECT_EQ(object.references, 1);
}

}  // namespace
}  // namespace qm::install
