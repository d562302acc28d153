#pragma once
// One copy of the program per user session: a lock file in $XDG_RUNTIME_DIR
// and a local socket beside it. A second start asks the first to raise its
// window. The lock of a copy that crashed is stale and never blocks a start.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <memory>

namespace selvane::app {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { First, RaisedOther, OtherUnreachable };

  // folder holds the lock and the socket; empty: $XDG_RUNTIME_DIR (or the temporary folder).
  explicit SingleInstance(const QString& folder = {});
  ~SingleInstance() override;

  // Takes the lock (First, and listens for later starts) or asks the copy that holds it.
  Outcome Acquire();

 signals:
  // A later start asked this copy to show its window.
  void raiseRequested();

 private:
  QString lockPath_;
  QString socketPath_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};

}  // namespace selvane::app
