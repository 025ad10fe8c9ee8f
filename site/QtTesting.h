#pragma once

// Helpers for the offscreen GUI tests: one application object per test
// program, and a way to act on the next modal window while its exec() runs.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>

namespace qel::testing {

inline QApplication& EnsureApplication() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "vmk-tests";
  static char* argv[] = {name, nullptr};
  // Kept until the process ends: destroying it among the exit handlers would
  // run after Qt's own statics have gone.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Calls `act` with the next modal window once it is up (polling the event
// loop that its exec() runs). `act` must close it.
inline void WhenModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start();
}

}  // namespace qel::testing
