#pragma once

// Registration of the standard behaviours and effects; register_all_std_behaviours and
// register_all_std_effects call these in the order that fixes their ids.

namespace vegui
{
void register_std_behaviour_access_key(); // "accesskey"
void register_std_behaviour_bar_strip(); // "barstrip"
void register_std_behaviour_button(); // "button"
void register_std_behaviour_check_box(); // "check"
void register_std_behaviour_combo_box(); // "dropdown-select"
void register_std_behaviour_edit(); // "edit"
void register_std_behaviour_edit_with_slider(); // "edit+slider"
void register_std_behaviour_edit_with_spin(); // "edit+spin"
void register_std_behaviour_list_box(); // "select"
void register_std_behaviour_move_obj(); // "moveobj"
void register_std_behaviour_size_obj(); // "sizeobj"
void register_std_behaviour_window_size(); // "window-size"
void register_std_behaviour_progress_bar(); // "progress"
void register_std_behaviour_radio_button(); // "radiobutton"
void register_std_behaviour_scroll_bar(); // "scrollbar"
void register_std_behaviour_slideList_box(); // "listbox+slide"
void register_std_behaviour_slider(); // "slider"
void register_std_behaviour_sliding_list(); // "slidinglist"
void register_std_behaviour_spin(); // "spin"
void register_std_behaviour_tabs(); // "tabs"
void register_std_behaviour_tab_strip(); // "tabstrip"
void register_std_behaviour_text_area(); // "textarea"
void register_std_behaviour_draggable(); // "draggable"
void register_std_behaviour_drag(); // "drag"
void register_std_behaviour_drag_drop(); // "dragDrop"
void register_std_behaviour_scroll_box(); // "ScrollBox"
void register_std_behaviour_sliding_bar(); // "SlidingBar"
void register_std_behaviour_flow(); // "flow"
void register_std_behaviour_dropdown(); // "dropdown"
void register_std_behaviour_contex_menu(); // "contex-menu"
void register_std_behaviour_popup(); // "popup"
void register_std_behaviour_grid(); // "grid"
void register_std_behaviour_navigator(); // "navigator"
void register_std_behaviour_spiiner_listbox(); // "spinnerListBox"
void register_std_behaviour_option_drop_box(); // "dropright-select"
void register_std_behaviour_overflow(); // "OverflowScroller"
void register_std_behaviour_increment(); // "increment"
void register_std_behaviour_menu(); // "menu"
void register_std_behaviour_touch_area(); // "touchArea"
void register_std_behaviour_screen_stick(); // "screenStick"
// The eleven animation behaviours, "basicSize" to "shakeRotation".
void register_std_behaviour_native_anim();

void register_std_effect_fade();
void register_std_effect_blend();
void register_std_effect_pblend();
void register_std_effect_flash();
void register_std_effect_expand();
void register_std_effect_move();
void register_std_effect_sector();
} // namespace vegui
