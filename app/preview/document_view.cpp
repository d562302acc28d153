// No converter is built yet: every document is shown as its raw bytes.
#include "app/preview/document_view.h"

namespace selvane::app {

std::unique_ptr<IDocumentView> CreateDocumentView(const QString&, const QString&) { return nullptr; }

}  // namespace selvane::app
