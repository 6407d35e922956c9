// Pages show a page media stream through an image whose address names the
// stream, zarn://ems/<provider>/<path>?view=<name>&n=<number>: each request
// answers one JPEG picture of the stream, and the page asks for the next one
// when the image has loaded (see README). Provider name and path are the
// URL's first path segment and the rest, percent-decoded.
//
// A viewer (the "view" value, chosen by the page) gets every picture at most
// once: a request answers the oldest of the stream's kept pictures of its last
// few frames that is newer than the viewer's last, and otherwise waits for the
// picture of the newest frame, which is encoded for it. The stream stays,
// keeping its newest frame, while its viewer is remembered (30 s after its
// last request), so that a page slow to ask again still gets a picture of the
// frames that came in between. Without a viewer it answers the picture of
// the newest frame, or waits for the first. A request that gets no picture within ten
// seconds fails; so does one waiting when the stream ends (the provider
// reported an error), or, for a viewer that had none waiting then, its next
// one: the page's image sees its error. Asking again starts anew.
//
// Only documents of zarn://classroom may open a stream (the same pages that
// get EM); any other requester, including a typed address, is refused.
#ifndef PLATFORM_CEF_QT_EMS_STREAM_REPLY_H_
#define PLATFORM_CEF_QT_EMS_STREAM_REPLY_H_

#include <QUrl>

class QWebEngineUrlRequestJob;

namespace platform {
namespace cef {

constexpr char kEmsStreamHost[] = "ems";

// UI thread. False when |job| is not for a stream (the zarn scheme serves it
// as usual); otherwise it answers or refuses the job and returns true.
bool ServeEmsStreamRequest(QWebEngineUrlRequestJob* job);

// Whether a request made by |initiator| may open a stream.
bool MayOpenEmsStream(const QUrl& initiator);

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_EMS_STREAM_REPLY_H_
