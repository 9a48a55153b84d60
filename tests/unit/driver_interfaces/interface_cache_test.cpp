/*
 * Tests that the interface cache asks its driver context for a cached version only once per Reset,
 * forgets it on the next Reset, and hands refusals back without storing them. The counting context
 * records each version it is asked for. It returns a non-null pointer, or reports
 * interface-not-found with null when refuse is set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel_driver/interface_cache.h"

namespace {

using vantrel::openvr_hooks::InterfaceCache;

class CountingContext final : public vr::IVRDriverContext {
 public:
  // Every version string requested, in order; the tests count fetches by its size.
  std::vector<std::string> asked;
  bool refuse = false;
  void* GetGenericInterface(const char* version, vr::EVRInitError* error) override {
    asked.emplace_back(version);
    if (refuse) {
      *error = vr::VRInitError_Init_InterfaceNotFound;
      return nullptr;
    }
    *error = vr::VRInitError_None;
    return &asked;  // any non-null pointer
  }
};

TEST(InterfaceCache, FetchesEachInterfaceOnceUntilReset) {
  CountingContext context;
  InterfaceCache cache;
  EXPECT_EQ(cache.Cached(vr::IVRProperties_Version), nullptr);
  EXPECT_EQ(cache.Properties(), nullptr) << "no context yet";
  cache.Reset(&context);
  EXPECT_NE(cache.Properties(), nullptr);
  EXPECT_NE(cache.Properties(), nullptr);
  EXPECT_NE(cache.Cached(vr::IVRProperties_Version), nullptr);
  // Two Properties calls and one Cached lookup led to a single request, so Cached only reads what
  // a fetch stored.
  EXPECT_EQ(context.asked, std::vector<std::string>{"IVRProperties_001"});
  cache.Reset(&context);
  EXPECT_EQ(cache.Cached(vr::IVRProperties_Version), nullptr);
  cache.Properties();
  EXPECT_EQ(context.asked.size(), 2u);
}

TEST(InterfaceCache, RefusedOrUnknownInterfacesStayEmpty) {
  CountingContext context;
  context.refuse = true;
  InterfaceCache cache;
  cache.Reset(&context);
  vr::EVRInitError error = vr::VRInitError_None;
  EXPECT_EQ(cache.Get(vr::IVRServerDriverHost_Version, &error), nullptr);
  EXPECT_EQ(error, vr::VRInitError_Init_InterfaceNotFound);
  EXPECT_EQ(cache.ServerDriverHost(), nullptr);
  EXPECT_EQ(context.asked.size(), 2u) << "a refused interface is asked for again";
  EXPECT_EQ(cache.Get("IVRSomethingElse_001", &error), nullptr);
  // A null version returns null without reaching the context, like a version the cache does not
  // hold.
  EXPECT_EQ(cache.Get(nullptr, &error), nullptr);
  EXPECT_EQ(context.asked.size(), 2u) << "versions outside the cache are never asked for";
}

}  // namespace
