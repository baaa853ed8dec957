// The texts of the update windows, Korean beside English for Translations::text.
#pragma once

#include "core/KoreanTexts.h"

namespace velmora::UpdateTexts {

// Pairs each wording as a compile-time constant, English first and Korean second, from the check
// through download and installation to the relaunch. Where a text holds %@, both languages hold it
// exactly once, so keep the two in step when changing either.
inline constexpr UiText windowTitle {"Software Update", "소프트웨어 업데이트"};
inline constexpr UiText checking {"Checking for updates…", "업데이트 확인 중…"};
inline constexpr UiText upToDate {"You're up to date!", "최신 버전입니다!"};
// The Korean writes both particle forms, 이(가), because the right one depends on how the inserted
// version is read aloud, which a fixed text cannot know.
inline constexpr UiText newestVersion {
    "Velmora %@ is currently the newest version available.", "Velmora %@이(가) 현재 최신 버전입니다."};
inline constexpr UiText newVersionAvailable {
    "A new version of Velmora is available!", "새로운 버전의 Velmora를 사용할 수 있습니다!"};
inline constexpr UiText versionAvailable {
    "Velmora %@ is now available.", "Velmora %@을(를) 사용할 수 있습니다."};
inline constexpr UiText youHave {"You have %@.", "현재 버전은 %@입니다."};
inline constexpr UiText releaseNotes {"Release notes", "릴리스 노트"};
inline constexpr UiText installAndRelaunch {"Install and Relaunch", "설치 후 다시 실행"};
inline constexpr UiText downloading {"Downloading update…", "업데이트 다운로드 중…"};
inline constexpr UiText installing {"Installing update…", "업데이트 설치 중…"};
inline constexpr UiText checkFailed {"Update check failed.", "업데이트를 확인하지 못했습니다."};
inline constexpr UiText installFailed {"The update was not installed.", "업데이트를 설치하지 않았습니다."};
// Kept apart from installFailed: here the new version is already in place, so the user is asked to
// reopen the program.
inline constexpr UiText relaunchFailed {"The update is installed. Quit Velmora and open it again to use it.",
    "업데이트가 설치되었습니다. Velmora를 종료한 뒤 다시 열면 적용됩니다."};
inline constexpr UiText close {"Close", "닫기"};
inline constexpr UiText cancel {"Cancel", "취소"};

} // namespace velmora::UpdateTexts
