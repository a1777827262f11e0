// The GoogleTest main of the window tests: one widget application for the whole executable,
// drawn off screen unless a test puts it on an X display, with the browser engine set up the way
// the application sets it up.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <QApplication>
#include <string_view>

#include "app/windows/WebProfile.h"
#include "tests/support/core/TestSetup.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform says so for every window operation it has no use for.
void quietOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("This plugin does not support"))) return;
  defaultHandler(type, context, text);
}

// Mesa's OpenGL driver, loaded on an X display, is unloaded as the display closes: what it keeps
// would then look leaked to the check at exit, held by nothing it can see. It stays loaded.
void keepOpenGLDriversLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("/dri/") != std::string_view::npos) {
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

}  // namespace

// Under the sanitizers: the browser engine is a library built without them. It frees some of
// its objects with a sized delete of another size, and keeps some process-wide objects (its
// own, udev's, fontconfig's, and on an X display a D-Bus connection's, whose stack the fast
// unwinder loses inside libdbus) until exit; neither is ours to mend.
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}
// The X keyboard library reads its keymap names past their end on an X display (the tray
// tests draw on one); a library built without the sanitizers, not ours to mend.
extern "C" const char* __asan_default_suppressions() {
  return "interceptor_via_lib:libxkbcommon-x11.so\n";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libudev.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The engine's sandbox cannot start for root, which the test machines run as.
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
  }
  defaultHandler = qInstallMessageHandler(quietOffscreenNotices);
  trevio::registerWebURLSchemes();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  trevio::testing::installTestContext();
  const int result = RUN_ALL_TESTS();
  keepOpenGLDriversLoaded();
  return result;
}
