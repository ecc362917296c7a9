#ifndef XQT_CORE_ANALYSER_ANALYTICS_PRIVACY_H_
#define XQT_CORE_ANALYSER_ANALYTICS_PRIVACY_H_

#include <string>

#include "xqt/analyser/analytics.h"

namespace base::analytics {

// In place: replaces non-empty identifying values by their MD5 digests and
// shortens "client_ip" to its network part (10.1.2.3 becomes 10.1.2.0).
void HideIdentifyingValues(Properties& properties);

// In place, for log lines only: identifying values (client_ip among them)
// are shown as the reporters get them when `encrypted` (digests, the
// network part), and masked by util::convert::ConvertSensitiveMask
// otherwise, so a log never carries them in the clear.
void MaskIdentifyingValuesForLog(Properties& properties, bool encrypted);

// A user or session id as a log line shows it, whatever the mode.
std::string MaskIdForLog(const std::string& id);

}  // namespace base::analytics

#endif  // XQT_CORE_ANALYSER_ANALYTICS_PRIVACY_H_
