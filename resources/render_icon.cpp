// ferrow-render-icon SVG PNG SIZE: draws the program's icon at one size for the icon theme
// folders of an installation (hicolor wants pixel sizes beside the scalable one).
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ferrow-render-icon SVG PNG SIZE\n");
    return 2;
  }
  // Raster painting into an image needs no display and no application object.
  const int size = std::atoi(argv[3]);
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid() || size <= 0 || size > 1024) {
    std::fprintf(stderr, "ferrow-render-icon: cannot draw %s at %s\n", argv[1], argv[3]);
    return 1;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  svg.render(&painter);
  painter.end();
  return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
