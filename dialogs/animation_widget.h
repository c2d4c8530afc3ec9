// The two small animations of the progress windows, drawn with QPainter: 101 a page flying from
// one folder to another (transfers), 102 dots travelling between two computers (connecting).
// Plays from the first frame to the last and starts over, without end, while playing.
#pragma once

#include <QTimer>
#include <QWidget>

class CAnimationWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTransferAnimation = 101;
  static constexpr int kConnectAnimation = 102;
  static constexpr int kFrameCount = 12;

  explicit CAnimationWidget(int animation, QWidget* parent = nullptr);
  ~CAnimationWidget() override;

  void Play();  // from the first frame, repeating
  void Stop();
  bool IsPlaying() const { return m_timer.isActive(); }
  int Animation() const { return m_nAnimation; }
  int Frame() const { return m_nFrame; }

  QSize sizeHint() const override { return QSize(272, 60); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintTransfer(class QPainter& p);
  void PaintConnect(class QPainter& p);
  void NextFrame();

  int m_nAnimation;
  int m_nFrame = 0;
  QTimer m_timer;
};
