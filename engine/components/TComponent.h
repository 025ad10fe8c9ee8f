// The component model the dataset components follow: a name, an owner that
// frees what it owns (the most recently created first), and a loading state
// during which property values come from a stored form and are applied only
// when loading has finished (Loaded).
#pragma once

#include <string>
#include <vector>

namespace vorezi {

// Thread contract: a component and what it owns are used by one thread.
class TComponent {
 public:
  // Registers the component with its owner, which frees it unless it is
  // freed first. A null owner leaves the freeing to the creator.
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::vector<TComponent*>& Components() const { return components_; }

  // Loading from a stored form: values set between the two calls are
  // applied by Loaded.
  bool Loading() const { return loading_; }
  void BeginLoading() { loading_ = true; }
  void EndLoading();
  bool Destroying() const { return destroying_; }

 protected:
  // Called when loading has finished.
  virtual void Loaded() {}
  // Destructors of derived classes call this first, so that what they own
  // and what refers back to them sees the component as going away.
  void MarkDestroying() { destroying_ = true; }
  // Frees every owned component now, last first.
  void FreeComponents();

 private:
  TComponent* owner_;
  std::string name_;
  std::vector<TComponent*> components_;
  bool loading_ = false;
  bool destroying_ = false;
};

}  // namespace vorezi
