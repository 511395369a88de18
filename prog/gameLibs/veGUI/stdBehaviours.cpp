// The standard registration sequence: the order fixes every behaviour's and effect's id.
#include <veGUI/stdBehaviours.h>

namespace vegui
{
// Ids follow the order of these calls, so a new behaviour belongs at the end. A call slipped in
// before register_std_behaviour_button() would move the id of the button and of each behaviour
// after it, and anything that kept a numeric id would then reach a different behaviour. Removing
// or swapping calls shifts ids as well.
void register_all_std_behaviours()
{
  register_std_behaviour_access_key();
  register_std_behaviour_bar_strip();
  register_std_behaviour_button();
  register_std_behaviour_check_box();
  register_std_behaviour_combo_box();
  register_std_behaviour_edit();
  register_std_behaviour_edit_with_slider();
  register_std_behaviour_edit_with_spin();
  register_std_behaviour_list_box();
  register_std_behaviour_move_obj();
  register_std_behaviour_size_obj();
  register_std_behaviour_window_size();
  register_std_behaviour_progress_bar();
  register_std_behaviour_radio_button();
  register_std_behaviour_scroll_bar();
  register_std_behaviour_slideList_box();
  register_std_behaviour_slider();
  register_std_behaviour_sliding_list();
  register_std_behaviour_spin();
  register_std_behaviour_tabs();
  register_std_behaviour_tab_strip();
  register_std_behaviour_text_area();
  register_std_behaviour_draggable();
  register_std_behaviour_drag();
  register_std_behaviour_drag_drop();
  register_std_behaviour_scroll_box();
  register_std_behaviour_sliding_bar();
  register_std_behaviour_flow();
  register_std_behaviour_dropdown();
  register_std_behaviour_contex_menu();
  register_std_behaviour_popup();
  register_std_behaviour_grid();
  register_std_behaviour_navigator();
  register_std_behaviour_spiiner_listbox();
  register_std_behaviour_option_drop_box();
  register_std_behaviour_overflow();
  register_std_behaviour_increment();
  register_std_behaviour_menu();
  register_std_behaviour_touch_area();
  register_std_behaviour_screen_stick();
  register_std_behaviour_native_anim();
}

// Effects have a sequence of their own under the same rule: append after sector and do not sort by
// name. Swapping fade and blend, for instance, would exchange their ids without a compile error.
void register_all_std_effects()
{
  register_std_effect_fade();
  register_std_effect_blend();
  register_std_effect_pblend();
  register_std_effect_flash();
  register_std_effect_expand();
  register_std_effect_move();
  register_std_effect_sector();
}
} // namespace vegui
