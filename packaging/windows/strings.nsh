; The setup's own texts, in English and Indonesian (the rest comes with
; NSIS's Modern UI). Windows names the buttons in its own language.

LangString launcherRunning ${LANG_ENGLISH} "Dalvo Launcher is running. Close it, then choose Retry."
LangString launcherRunning ${LANG_INDONESIAN} "Dalvo Launcher sedang berjalan. Tutup launcher itu, lalu coba lagi."

LangString cannotWrite ${LANG_ENGLISH} "Cannot replace $INSTDIR\${EXE_NAME}. Close Dalvo Launcher and any program that uses the file, then choose Retry."
LangString cannotWrite ${LANG_INDONESIAN} "Tidak dapat mengganti $INSTDIR\${EXE_NAME}. Tutup Dalvo Launcher dan program lain yang memakai berkas itu, lalu coba lagi."

LangString descMain ${LANG_ENGLISH} "The launcher and its Start menu shortcut."
LangString descMain ${LANG_INDONESIAN} "Launcher dan pintasannya di menu Start."

LangString secDesktop ${LANG_ENGLISH} "Desktop shortcut"
LangString secDesktop ${LANG_INDONESIAN} "Pintasan di desktop"
LangString descDesktop ${LANG_ENGLISH} "A shortcut to the launcher on the desktop."
LangString descDesktop ${LANG_INDONESIAN} "Pintasan ke launcher di desktop."

LangString unDescMain ${LANG_ENGLISH} "The launcher, its shortcuts and its entry in Apps & features."
LangString unDescMain ${LANG_INDONESIAN} "Launcher, pintasannya, dan entrinya di Aplikasi & fitur."

LangString unSecData ${LANG_ENGLISH} "Launcher data"
LangString unSecData ${LANG_INDONESIAN} "Data launcher"
LangString unDescData ${LANG_ENGLISH} "Also delete the launcher's settings and saved data (%APPDATA%\VodedErarerez). Left unticked, they stay for a later install."
LangString unDescData ${LANG_INDONESIAN} "Hapus juga pengaturan dan data tersimpan launcher (%APPDATA%\VodedErarerez). Jika tidak dicentang, data tetap ada untuk instalasi berikutnya."
