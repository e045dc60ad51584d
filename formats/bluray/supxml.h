#ifndef TINDREL_FORMATS_BLURAY_SUPXML_H
#define TINDREL_FORMATS_BLURAY_SUPXML_H

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/substream.h"
#include "formats/bluray/subpicturexml.h"

#include <QFile>
#include <QObject>
#include <QVector>
#include <QXmlDefaultHandler>

// BDN XML subtitle description with one PNG image per caption: read (the XML when loading, each PNG
// when its caption is decoded) and written.
class SupXML : public QObject, public Substream
{
    Q_OBJECT

public:
    SupXML(const QString& xmlFileName, const FormatContext& context);
    ~SupXML() override;

    void readAllCaptions();

    int frameCount() override { return captions.size(); }
    int forcedFrameCount() override { return forcedCount; }
    qint64 endTime(int index) override { return captions[index].endTime; }
    qint64 startTime(int index) override { return captions[index].startTime; }
    qint64 startOffset(int) override { return 0; }
    bool isForced(int index) override { return captions[index].forced; }
    SubPicture* subPicture(int index) override { return &captions[index]; }

    // Writes the BDN XML document of captions (at least one) for fileName, with the target frame
    // rate, resolution and language of context: to writtenName when one is given (a temporary the
    // caller puts in place), else to fileName itself. The captions' images are numbered by
    // imageNumbers where it is given, one for each caption, else by their places in the list.
    static void writeBdnXml(const QString& fileName, const QVector<SubPicture*>& captions,
                            const FormatContext& context, const QString& writtenName = QString(),
                            const QVector<int>& imageNumbers = {});
    // PNG file of caption number of the BDN XML file xmlFileName: beside it, named after its complete
    // base name, so movie.en.xml and movie.de.xml in one folder get movie.en_0001.png and
    // movie.de_0001.png.
    static QString pngPathFor(const QString& xmlFileName, int number);
    // Throws when the document of xmlFileName cannot name its images (and its Title) after the file's
    // complete base name so that reading it gives back the same names: a name that is no Unicode text
    // (bytes that are no UTF-8), holds a character XML does not keep, or begins with white space,
    // which the reader trims. Called before anything of an export is written.
    static void checkDocumentName(const QString& xmlFileName);
    // Saves image as PNG, replacing fileName, or only as a new file with newFileOnly; throws when it
    // cannot be written completely, and then leaves no part of it.
    static void writePng(const QImage& image, const QString& fileName, bool newFileOnly = false);

    // 24, 30 or 60 for the 1000/1001 rates (and 23.975), else fps itself.
    static double integerFrameRate(double fps);

    // Read by the loader after readAllCaptions.
    QString language = "deu";
    double fps = 24000.0 / 1001;

    class XmlHandler;

signals:
    void maxProgressChanged(qint64 value);
    void currentProgressChanged(qint64 value);

private:
    DecodedCaption decodeValidCaption(int index, const FormatContext& context) override;

    int numberOfEvents = 0;
    double timecodeFps = 24;
    QFile xmlFile;
    QString title;
    QString pathName;
    QString xmlFileName;
    QVector<SubPictureXML> captions;
    int resolution = 4;
};

// SAX handler that fills a SupXML from its document. Failures leave the parser through the handler's
// error return (false plus errorString), never by throwing through it.
class SupXML::XmlHandler : public QXmlDefaultHandler
{
public:
    enum Tag { BDN, DESCRIPTION, NAME, LANGUAGE, FORMAT, EVENTS, EVENT, GRAPHIC, UNKNOWN };

    explicit XmlHandler(SupXML* stream) : stream(stream) {}

    bool startElement(const QString& namespaceURI, const QString& localName, const QString& qName,
                      const QXmlAttributes& attributes) override;
    bool endElement(const QString& namespaceURI, const QString& localName, const QString& qName) override;
    bool characters(const QString& text) override;
    QString errorString() const override { return failure; }

    // The message that stopped the parse, empty when the handler stopped nothing.
    const QString& failureMessage() const { return failure; }

    static Tag tagFromName(const QString& name);

private:
    bool fail(const QString& message);
    bool readFormat(const QXmlAttributes& attributes);
    bool readEvent(const QXmlAttributes& attributes);
    void readGraphic(const QXmlAttributes& attributes);

    bool bdnSeen = false;
    Tag currentTag = UNKNOWN;
    QString text;
    SubPictureXML* currentCaption = nullptr;
    SupXML* stream;
    QString failure;
};

#endif
