/*
 * Checks that TTreePtr copies deeply. A node copied by its implicit copy constructor duplicates
 * every linked node, including those held in a vector, while a move keeps the same nodes. A
 * polymorphic base copies through Clone and so keeps its dynamic type.
 */
#include "engine/util/TTreePtr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorezi {
namespace {

struct TNode {
  std::string text;
  TTreePtr<TNode> left;
  std::vector<TTreePtr<TNode>> children;
};

struct TShape {
  virtual ~TShape() = default;
  virtual std::unique_ptr<TShape> Clone() const = 0;
  virtual std::string Name() const = 0;
};

struct TCircle final : TShape {
  std::string label;
  std::unique_ptr<TShape> Clone() const override { return std::make_unique<TCircle>(*this); }
  std::string Name() const override { return "circle " + label; }
};

TEST(TTreePtr, ACopyIsAWholeTreeOfItsOwn) {
  TNode root;
  root.text = "root";
  root.left = std::make_unique<TNode>();
  root.left->text = "left";
  root.left->left = std::make_unique<TNode>();
  root.left->left->text = "deep";
  root.children.push_back(std::make_unique<TNode>());
  root.children.back()->text = "child";

  // Each TTreePtr member copies its node, whose own members copy in turn, so edits to the copy
  // never reach root.
  TNode copy = root;
  copy.left->left->text = "changed";
  copy.children.front()->text = "changed too";
  copy.children.push_back(nullptr);
  EXPECT_EQ(root.left->left->text, "deep");
  EXPECT_EQ(root.children.front()->text, "child");
  EXPECT_EQ(root.children.size(), 1u);
  EXPECT_NE(copy.left.get(), root.left.get());
  EXPECT_TRUE(copy.children.back() == nullptr);

  // A move takes the nodes themselves.
  TNode* const left = root.left.get();
  TNode moved = std::move(root);
  EXPECT_EQ(moved.left.get(), left);
}

TEST(TTreePtr, APolymorphicObjectCopiesAsWhatItIs) {
  TTreePtr<TShape> shape = std::make_unique<TCircle>();
  static_cast<TCircle&>(*shape).label = "a";
  // TShape is polymorphic, so this copy calls TCircle::Clone and yields a separate TCircle.
  TTreePtr<TShape> copy = shape;
  static_cast<TCircle&>(*copy).label = "b";
  EXPECT_EQ(shape->Name(), "circle a");
  EXPECT_EQ(copy->Name(), "circle b");
  // Assigning an empty pointer copies nothing and leaves copy null.
  copy = TTreePtr<TShape>();
  EXPECT_FALSE(copy);
  copy = shape;
  EXPECT_EQ(copy->Name(), "circle a");
}

}  // namespace
}  // namespace vorezi
