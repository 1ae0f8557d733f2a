// A test-only library that defines the object frame's fault hook, which the
// shipped binding library references weakly and leaves undefined. Loaded with
// global symbol scope before the binding library, it lets a test make the next
// method call of one object type fail at one stage, once.
#include <mutex>
#include <string>

namespace {
std::mutex g_mutex;
std::string g_object;
int g_stage = -1;
}  // namespace

extern "C" __attribute__((visibility("default"))) void tessaline_fault_hook_arm(const char* object, int stage) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_object = object;
  g_stage = stage;
}

extern "C" __attribute__((visibility("default"))) const char* tessaline_python_object_fault(const char* object,
                                                                                             const char*, int stage) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (stage != g_stage || g_object != object) return nullptr;
  g_stage = -1;
  return "injected failure";
}
