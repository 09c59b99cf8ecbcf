/*
 * Reads facts about the machine (the kernel's uname fields, the firmware's model text, the
 * device's system version and the DMI vendor) and turns them into the strings a profile reports.
 * Each public getter takes a DeviceFactsSource of function pointers: machineSource gives the real
 * readers, and tests may pass others. Getters call the kernel reader anew on every call through
 * kernelFacts, which treats a null pointer or a false return as unknown. Each then falls back to
 * another fact or a fixed text rather than failing.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/Profiling/DozidiDevice.h"

#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "platform/foundation/DeviceFacts.h"
#include "platform/kernel/SystemFacts.h"
#include "platform/kernel/detail/ProcText.h"

#include <cerrno>
#include <cstring>

namespace dozidi::device {

namespace {

bool readUname(std::string* system, std::string* release, std::string* version, std::string* machine) {
  // Cleared so that the logged code comes from this failure and not from an earlier call.
  errno = 0;
  kernel::KernelName name{};
  if (!kernel::readKernelName(&name)) {
    DOZIDI_LOG_ERROR(std::string("uname(&name) failed with code: ") + std::to_string(errno) +
                     ", description: " + std::strerror(errno));
    return false;
  }
  *system = name.systemName;
  *release = name.release;
  *version = name.version;
  *machine = name.machine;
  return true;
}

bool readModel(std::string* model) {
  char buffer[128] = {};
  if (!kernel::readHardwareModel(buffer, sizeof buffer)) return false;
  *model = buffer;
  return true;
}

// One rule for the system's version in events and profiles: the device's facts.
bool readOsVersion(std::string* version) {
  *version = foundation::DeviceFacts::current().systemVersion;
  // An empty version counts as a failure, so getOSVersion falls back to the kernel release.
  return !version->empty();
}

struct KernelFacts {
  bool known = false;
  std::string system, release, version, machine;
};

KernelFacts kernelFacts(const DeviceFactsSource& source) {
  KernelFacts facts;
  // Short-circuits: a null kernelName leaves known false and every string empty.
  facts.known = source.kernelName != nullptr &&
                source.kernelName(&facts.system, &facts.release, &facts.version, &facts.machine);
  return facts;
}

}  // namespace

const DeviceFactsSource& machineSource() {
  // Built once on first use; C++11 makes this initialisation thread-safe.
  static const DeviceFactsSource source{readUname, readModel, readOsVersion};
  return source;
}

std::string getCPUArchitecture(const DeviceFactsSource& source) {
  KernelFacts facts = kernelFacts(source);
  if (!facts.known || facts.machine.empty()) return "unknown CPU type";
  const std::string& m = facts.machine;
  if (m == "x86_64" || m == "amd64") return "x86_64";
  if (m == "aarch64" || m == "arm64") return "arm64";
  // Matches any "i?86", such as "i686": size 4, 'i', then '8' and '6'. The second character is not
  // checked.
  if (m.size() == 4 && m[0] == 'i' && m[2] == '8' && m[3] == '6') return "x86";
  // A prefix test: "armv7l" gives "arm". "arm64" was already matched above, so it never reaches
  // this line.
  if (m.rfind("arm", 0) == 0) return "arm";
  return m;
}

std::string getOSName(const DeviceFactsSource& source) {
  KernelFacts facts = kernelFacts(source);
  return facts.known ? facts.system : std::string();
}

std::string getOSVersion(const DeviceFactsSource& source) {
  std::string version;
  // An empty answer is treated like a failed one.
  if (source.operatingSystemVersion != nullptr && source.operatingSystemVersion(&version) && !version.empty()) {
    return version;
  }
  KernelFacts facts = kernelFacts(source);
  return facts.known ? facts.release : std::string();
}

std::string getOSBuildNumber(const DeviceFactsSource& source) {
  KernelFacts facts = kernelFacts(source);
  return facts.known ? facts.version : std::string();
}

std::string getDeviceModel(const DeviceFactsSource& source) {
  std::string model;
  // Firmware text wins. The machine name (such as "x86_64") is used only when the firmware gives
  // nothing.
  if (source.hardwareModel != nullptr && source.hardwareModel(&model) && !model.empty()) {
    DOZIDI_LOG_DEBUG("Model name from the firmware: " + model);
    return model;
  }
  DOZIDI_LOG_DEBUG("Model name from the firmware was empty.");
  KernelFacts facts = kernelFacts(source);
  if (facts.known && !facts.machine.empty()) {
    DOZIDI_LOG_DEBUG("Model name using the machine name: " + facts.machine);
    return facts.machine;
  }
  return "";
}

}  // namespace dozidi::device

namespace dozidi::device {
std::string getDeviceManufacturer() {
  char buffer[128] = {};
  // Trailing newlines and spaces are trimmed, so "QEMU\n" gives "QEMU". Text made only of
  // whitespace falls through to "unknown".
  if (kernel::detail::readSmallFile("/sys/devices/virtual/dmi/id/sys_vendor", buffer, sizeof buffer) > 0) {
    std::string vendor(buffer);
    while (!vendor.empty() && (vendor.back() == '\n' || vendor.back() == ' ')) vendor.pop_back();
    if (!vendor.empty()) return vendor;
  }
  return "unknown";
}
}  // namespace dozidi::device
