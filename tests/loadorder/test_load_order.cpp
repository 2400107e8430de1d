// Loads the module as a host does (dlopen), calls it, unloads it (dlclose or
// process exit), and checks the order in which its objects were built and
// destroyed, recorded by standing in for __cxa_atexit. Built once for mem and
// once for mem_pooled (MEM_LOADORDER_POOLED), each with suites of its own.
#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "AtexitRecorder.h"
#include "ElfImage.h"
#include "MexHost.h"
#include "framework/SignalType.h"

#if MEM_LOADORDER_POOLED
#define MODULE_LOAD_TEST MemPooledModuleLoadTest
#define INITIALISER_ORDER_TEST MemPooledInitialiserOrderTest
#else
#define MODULE_LOAD_TEST ModuleLoadTest
#define INITIALISER_ORDER_TEST InitialiserOrderTest
#endif

namespace {

using MexEntry = void (*)(int, mxArray*[], int, const mxArray*[]);
MexEntry gModuleEntry = nullptr;

}  // namespace

// Our host calls the module through this name; it goes to the loaded copy.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  gModuleEntry(nlhs, plhs, nrhs, prhs);
}

namespace {

// The module's units in link order, the order their initialisers must run,
// read from the module's source list (MEM_LOADORDER_SOURCE_LIST).
std::vector<std::string> LinkOrder() {
  std::vector<std::string> files;
  std::ifstream list(MEM_LOADORDER_SOURCE_LIST);
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    files.push_back(line.substr(line.find_last_of('/') + 1));
  }
  return files;
}

// A unit's load-time work of its own, besides any stream object.
enum class Work {
  None,
  // Constants computed by calls: the compiler may compute them itself and
  // drop the initialiser, as the standard allows (clang does, GCC 14 not).
  Constants,
  Objects,  // always an initialiser
};

// What a unit builds when the module loads. `streams`: it includes
// <iostream>, which in some standard libraries (libstdc++ before GCC 13) gives
// every such unit a stream initialisation object and an initialiser of its own
// to build it. `objects`: what it registers for destruction, in order.
struct UnitLoad {
  bool streams = false;
  Work work = Work::None;
  std::vector<std::string> objects;
};

// Every unit of the module in link order, with what it builds at load. The
// loader runs the units' initialisers in this order.
struct Unit {
  std::string file;
  UnitLoad load;
};

const std::vector<Unit>& Units() {
  // What a unit left out of this table builds: nothing.
#if MEM_LOADORDER_POOLED
  static const std::map<std::string, UnitLoad> loads = {
      {"VersionInfo.cpp", {true, Work::None, {}}},
      {"PrintVersion.cpp", {true, Work::None, {}}},
  };
#else
  static const std::map<std::string, UnitLoad> loads = {
      {"mem.cpp", {true, Work::None, {}}},  // eps is a constant expression
      {"NorvaneFileReader.cpp", {true, Work::None, {}}},
      {"NorvaneOutputFormat.cpp", {true, Work::None, {}}},
      {"EDFOutputBase.cpp", {true, Work::Constants, {}}},  // the byte-order flags
      {"EDFOutputFormat.cpp", {true, Work::Constants, {}}},
      {"GDFOutputFormat.cpp", {true, Work::Constants, {}}},
      {"GDF.cpp", {true, Work::Constants, {}}},
      {"EnvironmentBase.cpp", {true, Work::None, {}}},
      // The first parameter builds the label cache before it is complete.
      {"ParamRef.cpp",
       {true, Work::Objects,
        {"LabelIndex.cpp: LabelIndex::TrivialLabel(unsigned long)::labelBuffer", "ParamRef::sNullParam",
         "ParamRef::sNullString"}}},
      {"MessageHandler.cpp", {true, Work::None, {}}},
      {"Param.cpp",
       {true, Work::Objects,
        {"Param.cpp: (anonymous namespace)::sCommentSeparator", "Param.cpp: (anonymous namespace)::cEmptyString",
         "Param::ParamValue::sParamBuf", "Param::ParamValue::sStringBuf"}}},
      {"ParamList.cpp", {true, Work::None, {}}},
      {"EncodedString.cpp", {true, Work::None, {}}},
      {"LabelIndex.cpp", {true, Work::None, {}}},
      {"HierarchicalLabel.cpp", {true, Work::None, {}}},
      {"State.cpp", {true, Work::None, {}}},
      {"StateList.cpp", {true, Work::None, {}}},
      {"StateVector.cpp", {true, Work::None, {}}},
      {"StateVectorSample.cpp", {true, Work::None, {}}},
      {"GenericSignal.cpp", {true, Work::None, {}}},
      {"SignalProperties.cpp", {true, Work::None, {}}},
      {"SignalType.cpp", {true, Work::Constants, {}}},  // the limits
      {"PhysicalUnit.cpp", {true, Work::None, {}}},
      {"SysCommand.cpp",
       {true, Work::Objects,
        {"SysCommand::EndOfState", "SysCommand::EndOfParameter", "SysCommand::Start", "SysCommand::Reset",
         "SysCommand::Suspend"}}},
      {"Status.cpp", {true, Work::Objects, {"Status::Fail"}}},
      {"VisBase.cpp", {true, Work::None, {}}},
      {"BitmapImage.cpp", {true, Work::None, {}}},
      {"ArithmeticExpression.cpp", {true, Work::None, {}}},
      {"Expression.cpp", {true, Work::None, {}}},
      {"MeasurementUnits.cpp",
       {true, Work::Objects,
        {"MeasurementUnits::sTimeUnit", "MeasurementUnits::sFreqUnit", "MeasurementUnits::sVoltageUnit"}}},
      {"VersionInfo.cpp", {true, Work::None, {}}},
      // Not <iostream>: the message streams' unit defines its own stream
      // initialisation object, whatever the library does.
      {"QelError.cpp",
       {false, Work::Objects,
        {"ios_base_Init_", "qelerr__", "qelout__", "qeldbg__", "QelError::OutStream::sContext"}}},
      {"PrintVersion.cpp", {true, Work::None, {}}},
  };
#endif
  // The module's sources in link order.
  static const std::vector<Unit> units = [] {
    std::vector<Unit> ordered;
    std::size_t described = 0;
    for (const std::string& file : LinkOrder()) {
      const auto found = loads.find(file);
      described += found != loads.end();
      ordered.push_back({file, found == loads.end() ? UnitLoad{} : found->second});
    }
    if (described != loads.size()) throw std::logic_error("a unit of the table is not among the module's sources");
    return ordered;
  }();
  return units;
}

// Whether the standard library in use gives each unit that includes
// <iostream> a stream initialisation object and an initialiser: read from a
// unit that includes only <iostream>, built with this build's compiler.
bool StreamObjectPerUnit() {
  static const bool perUnit = [] {
    const ElfImage probe(MEM_LOADORDER_IOSTREAM_PROBE);
    for (const std::uint64_t entry : probe.InitArray()) {
      const ElfImage::Symbol* symbol = probe.Find(entry);
      if (symbol != nullptr && symbol->name.rfind("_GLOBAL__sub_I_", 0) == 0) return true;
    }
    return false;
  }();
  return perUnit;
}

bool MustHaveInitialiser(const Unit& unit) {
  return unit.load.work == Work::Objects || (unit.load.streams && StreamObjectPerUnit());
}

std::vector<std::string> ExpectedLoadTimeRegistrations() {
  std::vector<std::string> expected;
  for (const Unit& unit : Units()) {
    if (unit.load.streams && StreamObjectPerUnit()) expected.push_back(unit.file + ": std::__ioinit");
    expected.insert(expected.end(), unit.load.objects.begin(), unit.load.objects.end());
  }
  return expected;
}

// The batch path keeps its workspaces, and the worker threads, in one pool
// made by the first call that computes: the engine library's, which the
// module links and which is unloaded with it.
const std::vector<std::string>& ExpectedCallTimeRegistrations() {
  static const std::vector<std::string> expected = {
      "ChannelGroups.cpp: ChannelGroups::(anonymous namespace)::Pool()::pool",
  };
  return expected;
}

// What the module registered and destroyed, each object named by its symbol
// (file-local ones with their unit's file).
struct Trace {
  std::string failure;  // why the run could not be completed
  std::vector<std::string> loadTime;
  std::vector<std::string> callTime;
  std::vector<std::string> destroyed;
  bool unloadedByDlclose = false;
  bool engineUnloadedByDlclose = false;
  bool byteOrderFlags[4] = {true, true, true, true};
  SignalTypeProperty signalTypes[SignalType::numTypes] = {};
  std::size_t spectrumRows = 0;
  std::vector<std::size_t> epsBins;
};

std::string WithoutAbiTags(std::string name) {
  const std::string tag = "[abi:cxx11]";
  for (std::size_t at; (at = name.find(tag)) != std::string::npos;) name.erase(at, tag.size());
  return name;
}

MexHost::ArrayPtr TestSignal(std::size_t rows, std::size_t columns) {
  std::vector<double> values(rows * columns);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = 0.02 * static_cast<double>(i % rows) + static_cast<double>((i * 7 + i * i) % 13) / 13.0;
  return MexHost::Double(rows, columns, values);
}

void CallModule(Trace& trace) {
  const MexHost::ArrayPtr signal = TestSignal(256, 2);
  // One channel per group and a thread for each, so that unloading has
  // workers to stop.
  setenv("MEM_SIMD", "scalar", 1);
  setenv("MEM_THREADS", "2", 1);
  // Linear detrending first, then mean removal, so every work buffer appears.
  for (const double detrend : {2.0, 1.0}) {
    const MexHost::ArrayPtr parms = MexHost::Row({16, 8, 30, 2, 1, detrend, 160});
    const MexHost::CallResult result = MexHost::Call(1, {signal.get(), parms.get()});
    if (result.failed || !result.Clean()) {
      trace.failure = "call failed: " + result.error + result.Faults();
      return;
    }
    trace.spectrumRows = mxGetM(result.Output(0));
  }
  unsetenv("MEM_SIMD");
  unsetenv("MEM_THREADS");
  // Bin counts that change when the gateway's eps is off by a factor of two
  // either way: 2 bins, then 1.
  for (const double last : {0x1.ffffffffffffbp-2, 0x1.ffffffffffffap-2}) {
    const MexHost::ArrayPtr parms = MexHost::Row({2, 0, last, 0.5, 1});
    const MexHost::CallResult result = MexHost::Call(1, {signal.get(), parms.get()});
    trace.epsBins.push_back(result.failed ? 0 : mxGetM(result.Output(0)));
  }
}

// A loaded module with the names of all its registrations so far.
struct Loaded {
  void* handle = nullptr;
  std::vector<std::string> names;  // by registration index; empty if neither the module's nor its engine's
};

// A shared object as loaded: its symbols, load base and DSO handle, which
// names the owner of its registrations.
struct LoadedImage {
  const ElfImage* image = nullptr;
  std::uintptr_t base = 0;
  void* owner = nullptr;
};

// Fails (nullptr owner) if the object has no __dso_handle.
LoadedImage Locate(const ElfImage& image, void* handle) {
  LoadedImage located;
  const ElfImage::Symbol* dsoHandle = image.FindByName("__dso_handle");
  link_map* map = nullptr;
  if (dsoHandle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return located;
  located = {&image, map->l_addr, reinterpret_cast<void*>(map->l_addr + dsoHandle->value)};
  return located;
}

// Loads the module, reads what its initialisers set, calls it, and names what
// it registered. Returns with the module still loaded.
Loaded LoadAndCall(const char* path, Trace& trace) {
  Loaded loaded;
  const ElfImage image(path);
  const ElfImage engineImage(MEM_LOADORDER_ENGINE);
  // An earlier module may have been mapped at the same address.
  const int before = AtexitRecorder::RegistrationCount();
  AtexitRecorder::SetRecording(true);
  loaded.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (loaded.handle == nullptr) {
    trace.failure = std::string("dlopen: ") + dlerror();
    return loaded;
  }
  const LoadedImage module = Locate(image, loaded.handle);
  // Loaded as the module's dependency; this second reference is dropped at once.
  void* const engineHandle = dlopen(MEM_LOADORDER_ENGINE, RTLD_NOW | RTLD_NOLOAD);
  const LoadedImage engine = engineHandle == nullptr ? LoadedImage() : Locate(engineImage, engineHandle);
  if (engineHandle != nullptr) dlclose(engineHandle);
  if (module.owner == nullptr || engine.owner == nullptr) {
    trace.failure = "the module or the engine it links is not loaded, or has no __dso_handle";
    return loaded;
  }
  const std::uintptr_t base = module.base;
  const int loadCount = AtexitRecorder::RegistrationCount();

  auto address = [&](const char* name) -> std::uintptr_t {
    const ElfImage::Symbol* symbol = image.FindByName(name);
    return symbol == nullptr ? 0 : base + symbol->value;
  };
  const char* flagReaders[] = {"GDF::EDFOutputBaseBigEndianMachine()", "GDF::EDFOutputFormatBigEndianMachine()",
                               "GDF::GDFOutputFormatBigEndianMachine()", "GDF::GDFBigEndianMachine()"};
  for (int i = 0; i < 4; ++i)
    if (const std::uintptr_t reader = address(flagReaders[i]))
      trace.byteOrderFlags[i] = reinterpret_cast<const bool& (*)()>(reader)();
  if (const std::uintptr_t table = address("SignalTypeProperties"))
    std::copy_n(reinterpret_cast<const SignalTypeProperty*>(table), SignalType::numTypes, trace.signalTypes);

  gModuleEntry = reinterpret_cast<MexEntry>(dlsym(loaded.handle, "mexFunction"));
  if (gModuleEntry == nullptr)
    trace.failure = "the module exports no mexFunction";
  else
    CallModule(trace);
  gModuleEntry = nullptr;

  loaded.names.resize(static_cast<std::size_t>(AtexitRecorder::RegistrationCount()));
  for (int i = before; i < AtexitRecorder::RegistrationCount(); ++i) {
    const AtexitRecorder::Registration& r = AtexitRecorder::RegistrationAt(i);
    const LoadedImage* owner = r.owner == module.owner ? &module : r.owner == engine.owner ? &engine : nullptr;
    if (owner == nullptr) continue;
    std::string& name = loaded.names[static_cast<std::size_t>(i)];
    name = WithoutAbiTags(owner->image->Describe(reinterpret_cast<std::uintptr_t>(r.object) - owner->base));
    (i < loadCount ? trace.loadTime : trace.callTime).push_back(name);
  }
  return loaded;
}

// The module's destructions that have run since `first`, by name.
std::vector<std::string> DestroyedSince(int first, const Loaded& loaded) {
  std::vector<std::string> destroyed;
  for (int k = first; k < AtexitRecorder::DestroyedCount(); ++k) {
    const std::size_t index = static_cast<std::size_t>(AtexitRecorder::DestroyedAt(k));
    if (index < loaded.names.size() && !loaded.names[index].empty()) destroyed.push_back(loaded.names[index]);
  }
  return destroyed;
}

// Unloads with dlclose, as a host does when the module is cleared: after the
// module's unload hook.
Trace RunUnloadingWithDlclose(const char* path) {
  Trace trace;
  const Loaded loaded = LoadAndCall(path, trace);
  if (loaded.handle != nullptr) {
    if (!MexHost::RunAtExit()) trace.failure = "the module gave the host no unload hook";
    const int first = AtexitRecorder::DestroyedCount();
    if (dlclose(loaded.handle) != 0) trace.failure = std::string("dlclose: ") + dlerror();
    trace.unloadedByDlclose = dlopen(path, RTLD_NOW | RTLD_NOLOAD) == nullptr;
    trace.engineUnloadedByDlclose = dlopen(MEM_LOADORDER_ENGINE, RTLD_NOW | RTLD_NOLOAD) == nullptr;
    trace.destroyed = DestroyedSince(first, loaded);
  }
  AtexitRecorder::SetRecording(false);
  return trace;
}

// For the exit path: what the child reports once the module's destructions
// have run.
struct ExitReport {
  int fd = -1;
  const Loaded* loaded = nullptr;
  const Trace* trace = nullptr;
  int first = 0;
} gExitReport;

void ReportAtExit() {
  std::string text;
  if (!gExitReport.trace->failure.empty()) text += "F " + gExitReport.trace->failure + "\n";
  for (const std::string& name : gExitReport.trace->loadTime) text += "L " + name + "\n";
  for (const std::string& name : gExitReport.trace->callTime) text += "C " + name + "\n";
  for (const std::string& name : DestroyedSince(gExitReport.first, *gExitReport.loaded)) text += "D " + name + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(gExitReport.fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Nothing else of the process is to run.
  _exit(0);
}

// Loads, calls and closes the module in a child process that then exits, so
// that whatever dlclose left loaded is destroyed by the exit, as in a host
// that keeps the module until it quits. The unload hook is not run: the
// workers are still there at exit and must be stopped by the destruction.
Trace RunUnloadingAtExit(const char* path) {
  Trace trace;
  int fds[2];
  if (pipe(fds) != 0) {
    trace.failure = "pipe failed";
    return trace;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // Registered before the module loads, so it runs after all of the
    // module's destructions.
    std::atexit(&ReportAtExit);
    // Not destroyed at exit: the report reads them last.
    auto* childTrace = new Trace;
    auto* loaded = new Loaded(LoadAndCall(path, *childTrace));
    gExitReport = {fds[1], loaded, childTrace, AtexitRecorder::DestroyedCount()};
    if (loaded->handle != nullptr) dlclose(loaded->handle);
    std::exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) trace.failure = "the child process did not exit cleanly";
  std::size_t line = 0;
  for (std::size_t end; (end = text.find('\n', line)) != std::string::npos; line = end + 1) {
    const std::string name = text.substr(line + 2, end - line - 2);
    switch (text[line]) {
      case 'F': trace.failure = name; break;
      case 'L': trace.loadTime.push_back(name); break;
      case 'C': trace.callTime.push_back(name); break;
      case 'D': trace.destroyed.push_back(name); break;
    }
  }
  return trace;
}

std::string Listing(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "  " + name + "\n";
  return text;
}

std::vector<std::string> Reversed(std::vector<std::string> names) {
  std::reverse(names.begin(), names.end());
  return names;
}

// Each object unloaded destroys its own in reverse, the module before the
// engine it links.
std::vector<std::string> ExpectedDestructions() {
  std::vector<std::string> expected = Reversed(ExpectedLoadTimeRegistrations());
  const std::vector<std::string> callTime = Reversed(ExpectedCallTimeRegistrations());
  expected.insert(expected.end(), callTime.begin(), callTime.end());
  return expected;
}

const Trace& DlcloseTrace() {
  static const Trace trace = RunUnloadingWithDlclose(MEM_LOADORDER_MODULE);
  return trace;
}

TEST(MODULE_LOAD_TEST, UnitsBuildTheirObjectsInOrderRightAfterTheirStreamInitialisation) {
  const Trace& trace = DlcloseTrace();
  ASSERT_EQ(trace.failure, "");
  EXPECT_EQ(trace.loadTime, ExpectedLoadTimeRegistrations()) << "registered at load:\n" << Listing(trace.loadTime);
}

TEST(MODULE_LOAD_TEST, CallsCreateTheWorkBuffersInTheOrderTheyAreFirstUsed) {
  const Trace& trace = DlcloseTrace();
  ASSERT_EQ(trace.failure, "");
  EXPECT_EQ(trace.spectrumRows, 12u);
  EXPECT_EQ(trace.callTime, ExpectedCallTimeRegistrations()) << "registered in calls:\n" << Listing(trace.callTime);
}

TEST(MODULE_LOAD_TEST, DlcloseDestroysEverythingInReverseTheModuleBeforeItsEngine) {
  const Trace& trace = DlcloseTrace();
  ASSERT_EQ(trace.failure, "");
  ASSERT_TRUE(trace.unloadedByDlclose) << "the module stayed loaded after dlclose";
  ASSERT_TRUE(trace.engineUnloadedByDlclose) << "the engine stayed loaded after its last module was closed";
  EXPECT_EQ(trace.destroyed, ExpectedDestructions()) << "destroyed at dlclose:\n" << Listing(trace.destroyed);
}

// A host that does not run the unload hook: the workers are still running
// when the module is closed, and whatever dlclose leaves loaded is destroyed
// when the process exits; in the same order either way.
TEST(MODULE_LOAD_TEST, ExitDestroysTheModuleAsBuiltForHostsInReverse) {
  const Trace trace = RunUnloadingAtExit(MEM_LOADORDER_MODULE);
  ASSERT_EQ(trace.failure, "");
  EXPECT_EQ(trace.loadTime, ExpectedLoadTimeRegistrations()) << "registered at load:\n" << Listing(trace.loadTime);
  EXPECT_EQ(trace.callTime, ExpectedCallTimeRegistrations()) << "registered in calls:\n" << Listing(trace.callTime);
  EXPECT_EQ(trace.destroyed, ExpectedDestructions()) << "destroyed by dlclose or exit:\n" << Listing(trace.destroyed);
}

TEST(MODULE_LOAD_TEST, ConstantsWithoutDestructionHoldTheirValuesAfterLoad) {
  const Trace& trace = DlcloseTrace();
  ASSERT_EQ(trace.failure, "");
#if !MEM_LOADORDER_POOLED  // the framework's constants are mem's alone
  const bool bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(trace.byteOrderFlags[i], bigEndian) << "copy " << i;
  const double largestFloat = 3.4028234663852886e+38;
  for (const int type : {SignalType::float24, SignalType::float32}) {
    EXPECT_EQ(trace.signalTypes[type].mMin, -largestFloat) << trace.signalTypes[type].mName;
    EXPECT_EQ(trace.signalTypes[type].mMax, largestFloat) << trace.signalTypes[type].mName;
  }
  EXPECT_EQ(trace.signalTypes[SignalType::int32].mMin, -2147483648.0);
#endif
  EXPECT_EQ(trace.epsBins, (std::vector<std::size_t>{2, 1})) << "eps is not 2^-52";
}

// The loader runs the initialisers in .init_array order, which the link order
// of the units' objects fixes.
class INITIALISER_ORDER_TEST : public testing::TestWithParam<const char*> {};

TEST_P(INITIALISER_ORDER_TEST, ModuleRunsTheUnitsInitialisersInLinkOrder) {
  const std::string path = GetParam();
  if (path.empty()) GTEST_SKIP() << "the Octave module is not built in this tree";
  const ElfImage image(path);
  std::vector<std::string> initialisers;
  for (const std::uint64_t entry : image.InitArray()) {
    const ElfImage::Symbol* symbol = image.Find(entry);
    const std::string name = symbol == nullptr ? std::string("?") : symbol->name;
    if (name.rfind("_GLOBAL__sub_I_", 0) == 0) initialisers.push_back(name.substr(15));
    // Link-time optimisation merges the units' initialisers of the default
    // priority into one, which runs them in an order of its own (GCC: in
    // reverse). The sanitizers' own initialisers have other priorities.
    if (name.rfind("_sub_I_65535_", 0) == 0) initialisers.push_back("all units at once: " + name);
  }
  // Those that must be there, and those of constants that are, in link order.
  std::vector<std::string> expected;
  for (const Unit& unit : Units()) {
    const bool present = std::find(initialisers.begin(), initialisers.end(), unit.file) != initialisers.end();
    if (MustHaveInitialiser(unit) || (unit.load.work == Work::Constants && present)) expected.push_back(unit.file);
  }
  EXPECT_EQ(initialisers, expected) << path
                                    << (StreamObjectPerUnit() ? "" : ", where <iostream> alone gives no initialiser");
}

// MEM_LOADORDER_OCTAVE_MODULE (for mem_pooled's build
// MEM_LOADORDER_OCTAVE_POOLED_MODULE) names another Octave module to check in
// place of this tree's, such as one that "pkg install" or make.m built.
const char* OctaveModule() {
  const char* other = std::getenv(MEM_LOADORDER_POOLED ? "MEM_LOADORDER_OCTAVE_POOLED_MODULE" : "MEM_LOADORDER_OCTAVE_MODULE");
  return other != nullptr ? other : MEM_OCTAVE_MODULE;
}

INSTANTIATE_TEST_SUITE_P(Modules, INITIALISER_ORDER_TEST,
                         testing::Values(MEM_LOADORDER_MODULE, OctaveModule()));

}  // namespace
