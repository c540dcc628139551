// Helpers shared by the Qt window tests: closing modal message boxes from
// the event loop while a test waits in them. Test code only; UI thread.
#ifndef FRAYMARK_TESTING_QT_TESTUTIL_H_
#define FRAYMARK_TESTING_QT_TESTUTIL_H_

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>

namespace fraymark::testing {

// Runs `inspect` on each modal message box once it is open (only the first
// one unless `every_box`), then presses its OK button. Keep the object
// alive until the box has been dismissed.
class ModalCloser {
 public:
  explicit ModalCloser(std::function<void(QMessageBox*)> inspect,
                       bool every_box = false)
      : inspect_(std::move(inspect)) {
    QObject::connect(&timer_, &QTimer::timeout, [this, every_box] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      if (!every_box) timer_.stop();
      ++boxes_;
      if (inspect_) inspect_(box);
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      ASSERT_NE(ok, nullptr);
      QTest::mouseClick(ok, Qt::LeftButton);
    });
    timer_.start(5);
  }
  int boxes() const { return boxes_; }

 private:
  std::function<void(QMessageBox*)> inspect_;
  QTimer timer_;
  int boxes_ = 0;
};

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_QT_TESTUTIL_H_
