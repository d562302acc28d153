// selvane-pdf-page PDF: renders the first page of a PDF with poppler and prints it
// as a JPEG on standard output. The preview runs it as a separate process so that
// a damaged or hostile PDF can only make this program loop or crash, never the
// desktop program; the caller limits its time, memory and output.
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <cmath>
#include <cstdio>
#include <poppler-qt6.h>
#include <unistd.h>

namespace {

// About 2,000 x 2,000 pixels: a page at 150 dpi, or less for large pages.
constexpr double kMaxPixels = 4.0e6;
constexpr double kMaxDpi = 150.0;
constexpr int kMaxSide = 8192;

int Fail(const char* why) {
  std::fprintf(stderr, "selvane-pdf-page: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) return Fail("usage: selvane-pdf-page FILE.pdf");
  std::unique_ptr<Poppler::Document> document = Poppler::Document::load(QString::fromLocal8Bit(argv[1]));
  if (!document || document->isLocked() || document->numPages() < 1) return Fail("cannot open the PDF");
  std::unique_ptr<Poppler::Page> page = document->page(0);
  if (!page) return Fail("cannot read the first page");
  const QSizeF points = page->pageSizeF();
  const double area = points.width() * points.height();
  if (!(area > 0) || !std::isfinite(area)) return Fail("the first page has no size");
  // 72 points per inch: the resolution at which the page has kMaxPixels.
  const double dpi = std::min(kMaxDpi, 72.0 * std::sqrt(kMaxPixels / area));
  if (points.width() * dpi / 72.0 > kMaxSide || points.height() * dpi / 72.0 > kMaxSide)
    return Fail("the first page is too narrow to show");
  document->setRenderHint(Poppler::Document::Antialiasing);
  document->setRenderHint(Poppler::Document::TextAntialiasing);
  QImage image = page->renderToImage(dpi, dpi);
  if (image.isNull()) return Fail("cannot render the first page");
  // The page is drawn on opaque white paper; JPEG keeps no alpha channel.
  image = image.convertToFormat(QImage::Format_RGB32);
  QBuffer jpeg;
  jpeg.open(QIODevice::WriteOnly);
  QImageWriter writer(&jpeg, "jpeg");
  writer.setQuality(90);
  if (!writer.write(image)) return Fail("cannot encode the picture");
  const QByteArray& bytes = jpeg.data();
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(STDOUT_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (wrote <= 0) return Fail("cannot write the picture");
    done += wrote;
  }
  return 0;
}
