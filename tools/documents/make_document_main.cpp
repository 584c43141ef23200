// Writes one PDF document of the bundle from text in the source tree: a
// Markdown file, followed by plain-text appendices (licence texts), each on
// a new page under its file's name. Run by the build:
//   make_document <output.pdf> <title> <document.md> [appendix.txt ...]
// Uses Qt's own PDF writer, so the documents need nothing beyond Qt.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>
#include <cstdio>

namespace {

bool ReadText(const QString& path, QString* text) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "make_document: cannot read %s\n", qPrintable(path));
    return false;
  }
  *text = QString::fromUtf8(file.readAll());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_document <output.pdf> <title> <document.md> [appendix.txt ...]\n");
    return 2;
  }
  // Fonts and layout need a GUI application, not a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const QString output = QString::fromLocal8Bit(argv[1]);
  const QString title = QString::fromLocal8Bit(argv[2]);

  QString markdown;
  if (!ReadText(QString::fromLocal8Bit(argv[3]), &markdown)) return 1;
  QTextDocument document;
  document.setMarkdown(markdown);
  QTextCursor cursor(&document);
  cursor.movePosition(QTextCursor::End);
  for (int index = 4; index < argc; ++index) {
    const QString path = QString::fromLocal8Bit(argv[index]);
    QString text;
    if (!ReadText(path, &text)) return 1;
    QTextBlockFormat heading;
    heading.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    QTextCharFormat headingText;
    headingText.setFontPointSize(14);
    headingText.setFontWeight(QFont::Bold);
    cursor.insertBlock(heading, headingText);
    cursor.insertText(QFileInfo(path).completeBaseName());
    QTextBlockFormat body;
    QTextCharFormat bodyText;
    bodyText.setFontFamilies({"monospace"});
    bodyText.setFontPointSize(7.5);
    cursor.insertBlock(body, bodyText);
    cursor.insertText(text);
  }

  // Written beside its place and moved there whole, so a failed run leaves
  // no half document.
  const QString partial = output + ".partial";
  {
    QPdfWriter writer(partial);
    writer.setTitle(title);
    writer.setCreator("Vardelune");
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
    document.print(&writer);
  }
  QFile::remove(output);
  if (!QFile::rename(partial, output)) {
    std::fprintf(stderr, "make_document: cannot write %s\n", qPrintable(output));
    return 1;
  }
  return 0;
}
