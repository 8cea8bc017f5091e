#pragma once
// Plays the user for `pelmo-upgrader-demo --auto`: presses Next (or Finish) on every page as soon
// as it is offered, answers message boxes with OK, and saves a picture of every page and box.

#include <QObject>
#include <QString>
#include <QTimer>
#include <string>
#include <vector>

namespace demo {

class AutoDriver : public QObject {
 public:
  // Pictures go to `pictureFolder` as 01-<what>.png, 02-...
  explicit AutoDriver(QString pictureFolder);

  const std::vector<std::string>& Pictures() const { return pictures_; }

 private:
  void Tick();
  void Save(QWidget* widget, const QString& what);

  QString folder_;
  QTimer timer_;
  int lastPage_ = -1;
  int settledTicks_ = 0;
  bool downloadShot_ = false;
  std::vector<std::string> pictures_;
};

}  // namespace demo
