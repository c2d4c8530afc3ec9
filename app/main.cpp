#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "app/ferrow_app.h"
#include "batch/batch.h"

int main(int argc, char** argv) {
  // Taken before Qt removes its own options from argv.
  const std::string commandLine = CommandLineText(argc, argv);
  const std::string link = CommandLineLink(argc, argv);

  // A "/b" run with nobody to answer needs no display and starts no window.
  if (CommandLineHasSwitch(commandLine, "/b") && IsUnattendedBatch())
    return RunUnattendedBatch(CommandLineHasSwitch(commandLine, "/r"));

  QApplication qapp(argc, argv);
  CFerrowApp app(commandLine);
  app.SetStartLink(link);
  if (app.InitInstance()) {
    // For start-up checks: leave as soon as the loop has run once.
    const char* quit = std::getenv("FERROW_QUIT_AFTER_START");
    if (quit && std::string(quit) == "1") QTimer::singleShot(0, &qapp, &QCoreApplication::quit);
    app.SetExitCode(qapp.exec());
  }
  return app.ExitInstance();
}
