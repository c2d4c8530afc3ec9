/*
 * Draws each frame from scratch, from m_nFrame and the widget's present size, so the pictures
 * follow a resize. While the timer runs, NextFrame moves the counter and requests a repaint, and
 * paintEvent hands over to the painter for m_nAnimation. Stopping halts only the timer, so the
 * last frame stays on screen.
 */
#include "dialogs/animation_widget.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The slanted tab takes the top fifth of the rectangle and the body the other four fifths.
void DrawFolder(QPainter& p, const QRectF& r) {
  QPainterPath tab;
  tab.moveTo(r.left(), r.top() + r.height() * 0.2);
  tab.lineTo(r.left() + r.width() * 0.1, r.top());
  tab.lineTo(r.left() + r.width() * 0.4, r.top());
  tab.lineTo(r.left() + r.width() * 0.5, r.top() + r.height() * 0.2);
  tab.closeSubpath();
  p.setPen(QPen(QColor(120, 90, 10), 1));
  p.setBrush(QColor(230, 190, 60));
  p.drawPath(tab);
  p.drawRect(QRectF(r.left(), r.top() + r.height() * 0.2, r.width(), r.height() * 0.8));
}

void DrawPage(QPainter& p, const QRectF& r) {
  p.setPen(QPen(QColor(60, 60, 60), 1));
  p.setBrush(Qt::white);
  p.drawRect(r);
  for (int i = 1; i <= 3; ++i) {
    // Dividing by 4.5 puts the lines at about 22, 44 and 67 percent of the height, clear of both
    // edges.
    const double y = r.top() + r.height() * i / 4.5;
    p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
  }
}

// The screen fills the top 70 percent, then a gap of 8 and a base of 22 percent complete the
// height.
void DrawComputer(QPainter& p, const QRectF& r) {
  p.setPen(QPen(QColor(50, 50, 50), 1));
  p.setBrush(QColor(200, 200, 200));
  const QRectF screen(r.left(), r.top(), r.width(), r.height() * 0.7);
  p.drawRect(screen);
  p.setBrush(QColor(30, 60, 120));
  p.drawRect(screen.adjusted(3, 3, -3, -3));
  p.setBrush(QColor(200, 200, 200));
  p.drawRect(QRectF(r.left() + r.width() * 0.15, r.top() + r.height() * 0.78, r.width() * 0.7,
                    r.height() * 0.22));
}

}  // namespace

CAnimationWidget::CAnimationWidget(int animation, QWidget* parent)
    : QWidget(parent), m_nAnimation(animation) {
  setMinimumSize(200, 48);
  // Twelve frames of 110 ms make a loop of about 1.3 seconds. The timer does not run until Play.
  m_timer.setInterval(110);
  connect(&m_timer, &QTimer::timeout, this, &CAnimationWidget::NextFrame);
}

CAnimationWidget::~CAnimationWidget() {
  Stop();
}

void CAnimationWidget::Play() {
  m_nFrame = 0;
  m_timer.start();
  update();
}

void CAnimationWidget::Stop() {
  m_timer.stop();
}

void CAnimationWidget::NextFrame() {
  m_nFrame = (m_nFrame + 1) % kFrameCount;
  update();
}

void CAnimationWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Any number other than kConnectAnimation draws the transfer.
  if (m_nAnimation == kConnectAnimation)
    PaintConnect(p);
  else
    PaintTransfer(p);
}

void CAnimationWidget::PaintTransfer(QPainter& p) {
  const double h = height();
  const double w = width();
  const double fw = h * 0.8;
  DrawFolder(p, QRectF(4, h * 0.2, fw, h * 0.7));
  DrawFolder(p, QRectF(w - fw - 4, h * 0.2, fw, h * 0.7));
  // The page follows an arc from the left folder to the right one.
  const double t = double(m_nFrame) / (kFrameCount - 1);
  const double x0 = 4 + fw * 0.3;
  const double x1 = w - fw - 4 + fw * 0.3;
  const double x = x0 + (x1 - x0) * t;
  // 4t(1 - t) is 0 at both ends and 1 halfway, which gives the arc. At a height of 60 the page
  // starts and ends at y = 21 and rises to about 3.
  const double y = h * 0.35 - (h * 0.3) * 4 * t * (1 - t);
  DrawPage(p, QRectF(x, y, h * 0.3, h * 0.4));
}

void CAnimationWidget::PaintConnect(QPainter& p) {
  const double h = height();
  const double w = width();
  const double cw = h * 0.9;
  DrawComputer(p, QRectF(4, h * 0.05, cw, h * 0.9));
  DrawComputer(p, QRectF(w - cw - 4, h * 0.05, cw, h * 0.9));
  const double left = 8 + cw;
  const double right = w - cw - 8;
  const int dots = 8;
  for (int i = 0; i < dots; ++i) {
    // Integer division spreads 12 frames over 8 dots: frames 0 and 1 light dot 0, frame 2 dot 1,
    // frames 3 and 4 dot 2, and frame 11 dot 7.
    const bool lit = i == (m_nFrame * dots / kFrameCount);
    p.setPen(Qt::NoPen);
    p.setBrush(lit ? QColor(40, 160, 40) : QColor(170, 170, 170));
    const double x = left + (right - left) * (i + 0.5) / dots;
    p.drawEllipse(QPointF(x, h * 0.4), lit ? 4.0 : 2.5, lit ? 4.0 : 2.5);
  }
}
