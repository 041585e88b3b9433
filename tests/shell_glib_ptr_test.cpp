// The GLib owners release each handle exactly once: on every way out of a scope,
// never after a move, and an error slot drops what an earlier call left in it.
#include "glib_ptr.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <utility>

namespace vostrel::shell {
namespace {

// Counts finalizations through a weak reference, which GObject calls as the
// last reference goes.
struct Finalized {
  int count = 0;
  void watch(GObject* object) {
    g_object_weak_ref(
        object, +[](gpointer self, GObject*) { ++static_cast<Finalized*>(self)->count; }, this);
  }
};

GObjectPtr<GObject> watched(Finalized& f) {
  GObjectPtr<GObject> object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  f.watch(object.get());
  return object;
}

TEST(GlibOwners, AnObjectIsReleasedOnceWhateverTheWayOut) {
  Finalized f;
  {
    auto a = watched(f);
    auto b = std::move(a);  // the moved-from owner releases nothing
    EXPECT_EQ(a, nullptr);
  }
  EXPECT_EQ(f.count, 1);

  auto early_return = [&](bool leave) {
    auto object = watched(f);
    if (leave) return;
    object.reset();
  };
  early_return(true);
  early_return(false);
  EXPECT_EQ(f.count, 3);

  // A shared reference: the owner holds its own, the other stays alive.
  auto shared = watched(f);
  { GObjectPtr<GObject> second(G_OBJECT(g_object_ref(shared.get()))); }
  EXPECT_EQ(f.count, 3);
  shared.reset();
  EXPECT_EQ(f.count, 4);
}

TEST(GlibOwners, AnErrorSlotHoldsOnlyTheLastCallsError) {
  GErrorSlot error;
  EXPECT_FALSE(error);
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "first");
  ASSERT_TRUE(error);
  // A second call needs an empty slot (GLib warns on an occupied one); out() frees the first.
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "second");
  EXPECT_STREQ(error->message, "second");
  EXPECT_TRUE(g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  error.out();
  EXPECT_FALSE(error);
}

TEST(GlibOwners, TextsAndBuffersAreFreedWithGFree) {
  GCharsPtr text(g_strdup("vostrel"));
  EXPECT_STREQ(text.get(), "vostrel");
  gsize len = 0;
  GBufferPtr bytes(g_base64_decode("aGk=", &len));
  ASSERT_EQ(len, 2u);
  EXPECT_EQ(bytes.get()[0], 'h');
}

}  // namespace
}  // namespace vostrel::shell
