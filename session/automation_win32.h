// The automation requests of the session: the screen text for "Get_Text".
#pragma once

// WM_SCRIPT_GET_TEXT: the whole terminal text (scrollback and screen) goes
// into the exchange block's screen_text, then text_copied becomes 1. The
// user's clipboard is left as it was.
void session_copy_all_for_script();
