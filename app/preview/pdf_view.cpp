// CPDF: the first page of a PDF as "tmp.jpg" in the scan-log folder. The page is
// rendered by the helper program selvane-pdf-page, which prints the JPEG on its
// standard output; this side bounds its time, memory and output and writes the
// picture through the one safe way of creating files.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

#include "app/preview/bounded_process.h"
#include "app/preview/converters.h"
#include "recovery/output_files.h"

namespace selvane::app {
namespace {

constexpr int kRenderTimeoutMs = 10000;
constexpr qsizetype kMaxPictureBytes = 32 << 20;

// The helper: $SELVANE_PDF_PAGE_PROGRAM, else beside the running program (the
// build tree), else where it is installed, else where this build made it.
QString PdfPageProgram() {
  if (const QString configured = qEnvironmentVariable("SELVANE_PDF_PAGE_PROGRAM"); !configured.isEmpty())
    return configured;
  const QString candidates[] = {
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("selvane-pdf-page")),
      QStringLiteral(SELVANE_LIBEXEC_DIR "/selvane-pdf-page"), QStringLiteral(SELVANE_BUILT_PDF_PAGE)};
  for (const QString& candidate : candidates)
    if (QFileInfo(candidate).isExecutable()) return candidate;
  return candidates[1];
}

// The helper is built with the same sanitizers as this program; AddressSanitizer
// reserves terabytes of address space, so it runs without the address-space cap.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned long long kRenderAddressSpace = 0;
#else
constexpr unsigned long long kRenderAddressSpace = 2ull << 30;
#endif

ResultCode WritePrivateFile(const std::string& path, const QByteArray& bytes) {
  FileHandle file;
  if (ResultCode rc = CreateOutputFile(path, file); rc != kSuccess) return rc;
  // Only this user reads the previewed data.
  if (::fchmod(file.fd(), 0600) != 0) return kAccessDenied;
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t wrote = file.Write(bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (wrote <= 0) return kWriteFault;
    done += wrote;
  }
  return kSuccess;
}

}  // namespace

QString CPDF::OutputPath() const { return QDir(scanLogFolder_).filePath(QStringLiteral("tmp.jpg")); }

int CPDF::Convert(const QString& path, QString& text) {
  text.clear();
  ProcessLimits limits;
  limits.timeoutMs = kRenderTimeoutMs;
  limits.outputBytes = kMaxPictureBytes;
  limits.addressSpaceBytes = kRenderAddressSpace;
  ProcessRun run;
  if (ResultCode rc = RunBounded(PdfPageProgram(), {path}, limits, run); rc != kSuccess) return rc;
  if (run.cut || !run.output.startsWith("\xFF\xD8\xFF")) return kInvalidParameter;
  return WritePrivateFile(OutputPath().toStdString(), run.output);
}

}  // namespace selvane::app
