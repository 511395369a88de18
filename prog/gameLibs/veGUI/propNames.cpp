/*
 * Keeps one table that maps property names, such as "margin-left", to integer ids, so that GUI
 * code can pass numbers in place of strings. init_prop_names empties the table and enters the
 * built-in names under their PROPID_ constants; other names get an id on demand from
 * add_prop_name_id, numbered from the table's current size. Two names may share an id, so there
 * can be more names than ids. Lookups, additions and clearing hold ObjScene::critSec while they
 * use the table. The built-in names should go in before others are added, because setting them up
 * drops whatever was there.
 */
#include <veGUI/propNames.h>
#include <veGUI/guiScene.h>
#include <coreUtil/fastNameMap.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>

namespace vegui
{
// Entries pair a name with an int id. -1 stands for "no such name" in the functions below, so it
// must not be used as a real id.
typedef FastStrMapT<int, -1> PropNameMap;

// Made on first use: the GUI heap may not be bound yet when a static initialiser asks for a name.
static PropNameMap &prop_names()
{
  // The lambda runs once, on the first call, and the static pointer keeps its result. Nothing here
  // deletes the map, so no destructor runs at exit and static objects torn down late can still ask
  // for a name.
  static PropNameMap *m = [] {
    // Has to come before uimem is read and before the new, since a caller in static initialisation
    // may be the first to need memory.
    vesta_force_init_memmgr();
    // The heap is chosen on this one occasion: if uimem is still null, the map is built on tmpmem
    // and stays there even when uimem is bound later. For that reason add_prop_name_id asks the
    // map for its allocator and does not name a heap itself.
    return new PropNameMap(uimem ? uimem : tmpmem, true);
  }();
  return *m;
}

// Goes from name to id in two steps: findIndex gives a position in the map, negative for an
// unknown name, and the entry there holds the id. Position and id are different numbers, so the
// index must not be handed out in place of the id. It takes no lock; both callers already hold
// ObjScene::critSec, which lets add_prop_name_id keep its search and its insertion in one locked
// stretch.
static int find_prop_id(PropNameMap &m, const char *name)
{
  int64_t i = m.findIndex(name);
  return i < 0 ? -1 : m[i].id;
}

// Each line enters a name and checks that addStrId gave back the constant it was passed, so a name
// that comes back with a different id shows up at start. The registration sits inside the checked
// expression, so VES_VERIFY has to evaluate its argument in each build; a macro that dropped it
// would leave the table empty. A new built-in property needs a constant and a line here, and a
// second spelling needs one more line with the same constant.
void init_prop_names()
{
  PropNameMap &propNames = prop_names();
  // Lets a repeated call start from an empty table. Names added earlier through add_prop_name_id
  // are lost with it, and adding them again may give them other ids, so ids kept from before this
  // point should not be reused.
  propNames.clear();
  // Object::applyCss fetches the style rules by this property. It reads the object's own
  // properties and not the final ones, so a rule that matched cannot change which list of rules is
  // used.
  VES_VERIFY(PROPID_TAG == propNames.addStrId("tag", PROPID_TAG));
  VES_VERIFY(PROPID_ID == propNames.addStrId("id", PROPID_ID));
  VES_VERIFY(PROPID_NAME == propNames.addStrId("name", PROPID_NAME));
  VES_VERIFY(PROPID_CLASS == propNames.addStrId("class", PROPID_CLASS));
  VES_VERIFY(PROPID_BEHAVIOUR == propNames.addStrId("behaviour", PROPID_BEHAVIOUR));
  // Second spelling with the same id. Code that reads PROPID_BEHAVIOUR need not know which one was
  // written, and the two cannot be told apart by id afterwards.
  VES_VERIFY(PROPID_BEHAVIOUR == propNames.addStrId("behavior", PROPID_BEHAVIOUR));
  // Object::renderCreate picks the render element's type from the final value of this property, so
  // a style rule can set it. Its error message quotes the object's own value, which may be absent.
  VES_VERIFY(PROPID_RE_TYPE == propNames.addStrId("re-type", PROPID_RE_TYPE));
  VES_VERIFY(PROPID_TYPE == propNames.addStrId("type", PROPID_TYPE));
  VES_VERIFY(PROPID_POSITION == propNames.addStrId("position", PROPID_POSITION));
  VES_VERIFY(PROPID_POS == propNames.addStrId("pos", PROPID_POS));
  VES_VERIFY(PROPID_CENTER == propNames.addStrId("center", PROPID_CENTER));
  VES_VERIFY(PROPID_CENTER == propNames.addStrId("centre", PROPID_CENTER));
  VES_VERIFY(PROPID_LEFT == propNames.addStrId("left", PROPID_LEFT));
  VES_VERIFY(PROPID_RIGHT == propNames.addStrId("right", PROPID_RIGHT));
  VES_VERIFY(PROPID_TOP == propNames.addStrId("top", PROPID_TOP));
  VES_VERIFY(PROPID_BOTTOM == propNames.addStrId("bottom", PROPID_BOTTOM));
  VES_VERIFY(PROPID_SIZE == propNames.addStrId("size", PROPID_SIZE));
  VES_VERIFY(PROPID_WIDTH == propNames.addStrId("width", PROPID_WIDTH));
  VES_VERIFY(PROPID_MAX_WIDTH == propNames.addStrId("max-width", PROPID_MAX_WIDTH));
  VES_VERIFY(PROPID_MIN_WIDTH == propNames.addStrId("min-width", PROPID_MIN_WIDTH));
  VES_VERIFY(PROPID_HEIGHT == propNames.addStrId("height", PROPID_HEIGHT));
  VES_VERIFY(PROPID_MAX_HEIGHT == propNames.addStrId("max-height", PROPID_MAX_HEIGHT));
  VES_VERIFY(PROPID_MIN_HEIGHT == propNames.addStrId("min-height", PROPID_MIN_HEIGHT));
  VES_VERIFY(PROPID_DISPLAY == propNames.addStrId("display", PROPID_DISPLAY));
  VES_VERIFY(PROPID_TAB_STOP == propNames.addStrId("tabStop", PROPID_TAB_STOP));
  VES_VERIFY(PROPID_SELECTED == propNames.addStrId("selected", PROPID_SELECTED));
  // The words differ but the property is one: looking up "default" gives the id of "selected".
  VES_VERIFY(PROPID_SELECTED == propNames.addStrId("default", PROPID_SELECTED));
  VES_VERIFY(PROPID_ENABLE == propNames.addStrId("enable", PROPID_ENABLE));
  VES_VERIFY(PROPID_NOTIFY == propNames.addStrId("notify", PROPID_NOTIFY));
  VES_VERIFY(PROPID_VALUE == propNames.addStrId("value", PROPID_VALUE));
  VES_VERIFY(PROPID_MIN == propNames.addStrId("min", PROPID_MIN));
  // The longer form of the lower bound; "maxvalue" does the same for the upper one.
  VES_VERIFY(PROPID_MIN == propNames.addStrId("minvalue", PROPID_MIN));
  VES_VERIFY(PROPID_MAX == propNames.addStrId("max", PROPID_MAX));
  VES_VERIFY(PROPID_MAX == propNames.addStrId("maxvalue", PROPID_MAX));
  VES_VERIFY(PROPID_STEP == propNames.addStrId("step", PROPID_STEP));
  VES_VERIFY(PROPID_ROTATION == propNames.addStrId("rotation", PROPID_ROTATION));
  VES_VERIFY(PROPID_ROTATION_CS == propNames.addStrId("rotation-cs", PROPID_ROTATION_CS));
  VES_VERIFY(PROPID_ROTATION_CENTRE == propNames.addStrId("rotation-centre", PROPID_ROTATION_CENTRE));
  VES_VERIFY(PROPID_ROTATION_CENTRE == propNames.addStrId("rotation-center", PROPID_ROTATION_CENTRE));
  VES_VERIFY(PROPID_TEXT == propNames.addStrId("text", PROPID_TEXT));
  VES_VERIFY(PROPID_EDITBOX_HINT == propNames.addStrId("edit-hint", PROPID_EDITBOX_HINT));
  VES_VERIFY(PROPID_FONT == propNames.addStrId("font", PROPID_FONT));
  VES_VERIFY(PROPID_FONT_SCALE == propNames.addStrId("font-scale", PROPID_FONT_SCALE));
  VES_VERIFY(PROPID_FONT_HT == propNames.addStrId("font-ht", PROPID_FONT_HT));
  VES_VERIFY(PROPID_FONT_PIXHT == propNames.addStrId("font-pixht", PROPID_FONT_PIXHT));
  VES_VERIFY(PROPID_FONT_ANGLE == propNames.addStrId("font-angle", PROPID_FONT_ANGLE));
  VES_VERIFY(PROPID_FONT_TEX == propNames.addStrId("font-tex", PROPID_FONT_TEX));
  VES_VERIFY(PROPID_FONT_TEX_SU == propNames.addStrId("font-tex-scale-u", PROPID_FONT_TEX_SU));
  VES_VERIFY(PROPID_FONT_TEX_SV == propNames.addStrId("font-tex-scale-v", PROPID_FONT_TEX_SV));
  VES_VERIFY(PROPID_FONT_TEX_OV == propNames.addStrId("font-tex-ofs-v", PROPID_FONT_TEX_OV));
  VES_VERIFY(PROPID_COLOR == propNames.addStrId("color", PROPID_COLOR));
  VES_VERIFY(PROPID_COLOR_FACTOR == propNames.addStrId("color-factor", PROPID_COLOR_FACTOR));
  VES_VERIFY(PROPID_TEXT_SHADE == propNames.addStrId("text-shade", PROPID_TEXT_SHADE));
  VES_VERIFY(PROPID_TEXT_SHADE_F == propNames.addStrId("text-shade-f", PROPID_TEXT_SHADE_F));
  VES_VERIFY(PROPID_TEXT_SHADE_X == propNames.addStrId("text-shade-x", PROPID_TEXT_SHADE_X));
  VES_VERIFY(PROPID_TEXT_SHADE_Y == propNames.addStrId("text-shade-y", PROPID_TEXT_SHADE_Y));
  VES_VERIFY(PROPID_TEXT_SHADE_COLOR == propNames.addStrId("text-shade-color", PROPID_TEXT_SHADE_COLOR));
  VES_VERIFY(PROPID_FONT_KERNING == propNames.addStrId("font-kerning", PROPID_FONT_KERNING));
  VES_VERIFY(PROPID_TEXT_ALIGN == propNames.addStrId("text-align", PROPID_TEXT_ALIGN));
  VES_VERIFY(PROPID_TEXT_MONO_W == propNames.addStrId("text-mono-width", PROPID_TEXT_MONO_W));
  VES_VERIFY(PROPID_STR_PARE == propNames.addStrId("pare-text", PROPID_STR_PARE));
  VES_VERIFY(PROPID_BORDER == propNames.addStrId("border", PROPID_BORDER));
  VES_VERIFY(PROPID_FG_IMG == propNames.addStrId("foreground-image", PROPID_FG_IMG));
  VES_VERIFY(PROPID_FG_ALIGN == propNames.addStrId("foreground-align", PROPID_FG_ALIGN));
  VES_VERIFY(PROPID_FG_SVG_SIZE == propNames.addStrId("foreground-svg-size", PROPID_FG_SVG_SIZE));
  VES_VERIFY(PROPID_FG_POS == propNames.addStrId("foreground-position", PROPID_FG_POS));
  VES_VERIFY(PROPID_FG_POS_LEFT == propNames.addStrId("foreground-position-left", PROPID_FG_POS_LEFT));
  VES_VERIFY(PROPID_FG_POS_TOP == propNames.addStrId("foreground-position-top", PROPID_FG_POS_TOP));
  VES_VERIFY(PROPID_FG_POS_RIGHT == propNames.addStrId("foreground-position-right", PROPID_FG_POS_RIGHT));
  VES_VERIFY(PROPID_FG_POS_BOTTOM == propNames.addStrId("foreground-position-bottom", PROPID_FG_POS_BOTTOM));
  VES_VERIFY(PROPID_FG_REPEAT == propNames.addStrId("foreground-repeat", PROPID_FG_REPEAT));
  VES_VERIFY(PROPID_FG_COLOR == propNames.addStrId("foreground-color", PROPID_FG_COLOR));
  // Short form of "foreground-color", as "bgcolor" further down is of "background-color".
  VES_VERIFY(PROPID_FG_COLOR == propNames.addStrId("fgcolor", PROPID_FG_COLOR));
  VES_VERIFY(PROPID_FG_SATURATE == propNames.addStrId("foreground-saturate", PROPID_FG_SATURATE));
  VES_VERIFY(PROPID_FG_ROTATION == propNames.addStrId("foreground-rotation", PROPID_FG_ROTATION));
  VES_VERIFY(PROPID_BG_IMG == propNames.addStrId("background-image", PROPID_BG_IMG));
  VES_VERIFY(PROPID_BG_ALIGN == propNames.addStrId("background-align", PROPID_BG_ALIGN));
  VES_VERIFY(PROPID_BG_SVG_SIZE == propNames.addStrId("background-svg-size", PROPID_BG_SVG_SIZE));
  VES_VERIFY(PROPID_BG_POS == propNames.addStrId("background-position", PROPID_BG_POS));
  VES_VERIFY(PROPID_BG_POS_LEFT == propNames.addStrId("background-position-left", PROPID_BG_POS_LEFT));
  VES_VERIFY(PROPID_BG_POS_TOP == propNames.addStrId("background-position-top", PROPID_BG_POS_TOP));
  VES_VERIFY(PROPID_BG_POS_RIGHT == propNames.addStrId("background-position-right", PROPID_BG_POS_RIGHT));
  VES_VERIFY(PROPID_BG_POS_BOTTOM == propNames.addStrId("background-position-bottom", PROPID_BG_POS_BOTTOM));
  VES_VERIFY(PROPID_BG_REPEAT == propNames.addStrId("background-repeat", PROPID_BG_REPEAT));
  VES_VERIFY(PROPID_BG_COLOR == propNames.addStrId("background-color", PROPID_BG_COLOR));
  VES_VERIFY(PROPID_BG_COLOR == propNames.addStrId("bgcolor", PROPID_BG_COLOR));
  VES_VERIFY(PROPID_BG_SATURATE == propNames.addStrId("background-saturate", PROPID_BG_SATURATE));
  VES_VERIFY(PROPID_BG_ROTATION == propNames.addStrId("background-rotation", PROPID_BG_ROTATION));
  VES_VERIFY(PROPID_BG_ANIM_FRAMES == propNames.addStrId("background-frames", PROPID_BG_ANIM_FRAMES));
  VES_VERIFY(PROPID_BG_ANIM_FPS == propNames.addStrId("background-fps", PROPID_BG_ANIM_FPS));
  VES_VERIFY(PROPID_BG_BLUR == propNames.addStrId("background-blur", PROPID_BG_BLUR));
  VES_VERIFY(PROPID_BG_BLUR_BW == propNames.addStrId("background-blur-bw", PROPID_BG_BLUR_BW));
  // The table holds no link between the general name, the four sides and the two axes: they are
  // separate ids, and combining them is left to the code that reads the properties. The margin
  // names further down follow the same pattern.
  VES_VERIFY(PROPID_PADDING == propNames.addStrId("padding", PROPID_PADDING));
  VES_VERIFY(PROPID_PADDING_LEFT == propNames.addStrId("padding-left", PROPID_PADDING_LEFT));
  VES_VERIFY(PROPID_PADDING_TOP == propNames.addStrId("padding-top", PROPID_PADDING_TOP));
  VES_VERIFY(PROPID_PADDING_RIGHT == propNames.addStrId("padding-right", PROPID_PADDING_RIGHT));
  VES_VERIFY(PROPID_PADDING_BOTTOM == propNames.addStrId("padding-bottom", PROPID_PADDING_BOTTOM));
  VES_VERIFY(PROPID_PADDING_X == propNames.addStrId("padding-x", PROPID_PADDING_X));
  VES_VERIFY(PROPID_PADDING_Y == propNames.addStrId("padding-y", PROPID_PADDING_Y));
  VES_VERIFY(PROPID_INTERVAL == propNames.addStrId("interval", PROPID_INTERVAL));
  VES_VERIFY(PROPID_SELECT_BORDER == propNames.addStrId("selected-border", PROPID_SELECT_BORDER));
  VES_VERIFY(PROPID_ACCESSKEY == propNames.addStrId("accesskey", PROPID_ACCESSKEY));
  // Despite the name, a larger number means more visible. Object::render takes 100 when the
  // property is absent and draws with the smaller of this value and "transparentNow": with 70
  // here, a current value of 40 gives 40, and a current value of 90 gives 70.
  VES_VERIFY(PROPID_TRANSP == propNames.addStrId("transparent", PROPID_TRANSP));
  VES_VERIFY(PROPID_INCSIZE == propNames.addStrId("incsize", PROPID_INCSIZE));
  VES_VERIFY(PROPID_TD_INCSIZE == propNames.addStrId("tdspacing", PROPID_TD_INCSIZE));
  // "tdspacing" and "td-incsize" are one property, and so are the two names for rows below.
  // "cellspacing" has an id of its own and is not a third spelling of either.
  VES_VERIFY(PROPID_TD_INCSIZE == propNames.addStrId("td-incsize", PROPID_TD_INCSIZE));
  VES_VERIFY(PROPID_TR_INCSIZE == propNames.addStrId("trspacing", PROPID_TR_INCSIZE));
  VES_VERIFY(PROPID_TR_INCSIZE == propNames.addStrId("tr-incsize", PROPID_TR_INCSIZE));
  VES_VERIFY(PROPID_CELLSPACING == propNames.addStrId("cellspacing", PROPID_CELLSPACING));
  VES_VERIFY(PROPID_CELLPADDING == propNames.addStrId("cellpadding", PROPID_CELLPADDING));
  VES_VERIFY(PROPID_FIXED_ROWS == propNames.addStrId("fixedRows", PROPID_FIXED_ROWS));
  VES_VERIFY(PROPID_FIXED_COLS == propNames.addStrId("fixedCols", PROPID_FIXED_COLS));
  VES_VERIFY(PROPID_TOOLTIP == propNames.addStrId("title", PROPID_TOOLTIP));
  // Shares its id with "title", so a tooltip can be given under both names.
  VES_VERIFY(PROPID_TOOLTIP == propNames.addStrId("tooltip", PROPID_TOOLTIP));
  VES_VERIFY(PROPID_TOOLTIP_FLOAT == propNames.addStrId("tooltip-float", PROPID_TOOLTIP_FLOAT));
  VES_VERIFY(PROPID_TOOLTIP_SCREEN_OFFSET == propNames.addStrId("tooltip-screen-offset", PROPID_TOOLTIP_SCREEN_OFFSET));
  VES_VERIFY(PROPID_TIMEOUT == propNames.addStrId("timeout", PROPID_TIMEOUT));
  VES_VERIFY(PROPID_TOOLTIP_TIMEOUT == propNames.addStrId("tooltip-timeout", PROPID_TOOLTIP_TIMEOUT));
  VES_VERIFY(PROPID_CURSOR == propNames.addStrId("cursor", PROPID_CURSOR));
  VES_VERIFY(PROPID_MARGIN == propNames.addStrId("margin", PROPID_MARGIN));
  VES_VERIFY(PROPID_MARGIN_LEFT == propNames.addStrId("margin-left", PROPID_MARGIN_LEFT));
  VES_VERIFY(PROPID_MARGIN_TOP == propNames.addStrId("margin-top", PROPID_MARGIN_TOP));
  VES_VERIFY(PROPID_MARGIN_RIGHT == propNames.addStrId("margin-right", PROPID_MARGIN_RIGHT));
  VES_VERIFY(PROPID_MARGIN_BOTTOM == propNames.addStrId("margin-bottom", PROPID_MARGIN_BOTTOM));
  VES_VERIFY(PROPID_MARGIN_X == propNames.addStrId("margin-x", PROPID_MARGIN_X));
  VES_VERIFY(PROPID_MARGIN_Y == propNames.addStrId("margin-y", PROPID_MARGIN_Y));
  VES_VERIFY(PROPID_FOCUS == propNames.addStrId("focus", PROPID_FOCUS));
  VES_VERIFY(PROPID_FOCUS_COLOR == propNames.addStrId("focus-color", PROPID_FOCUS_COLOR));
  // The constant says margin while the name says padding. Lookup by name goes by the string, so
  // "focus-margin" is not known here.
  VES_VERIFY(PROPID_FOCUS_MARGIN == propNames.addStrId("focus-padding", PROPID_FOCUS_MARGIN));
  VES_VERIFY(PROPID_BORDER_COLOR == propNames.addStrId("border-color", PROPID_BORDER_COLOR));
  VES_VERIFY(PROPID_OPTION_ALIGN == propNames.addStrId("optionAlign", PROPID_OPTION_ALIGN));
  VES_VERIFY(PROPID_OVERFLOW == propNames.addStrId("overflow", PROPID_OVERFLOW));
  VES_VERIFY(PROPID_OVERFLOW_X == propNames.addStrId("overflow-x", PROPID_OVERFLOW_X));
  VES_VERIFY(PROPID_OVERFLOW_Y == propNames.addStrId("overflow-y", PROPID_OVERFLOW_Y));
  VES_VERIFY(PROPID_AUTO_SCROLL == propNames.addStrId("auto-scroll", PROPID_AUTO_SCROLL));
  VES_VERIFY(PROPID_CURSOR_COLOR == propNames.addStrId("cursor-color", PROPID_CURSOR_COLOR));
  VES_VERIFY(PROPID_DRAG_SUPPORT == propNames.addStrId("dragSupport", PROPID_DRAG_SUPPORT));
  VES_VERIFY(PROPID_DRAG_CLONE == propNames.addStrId("drag-clone", PROPID_DRAG_CLONE));
  VES_VERIFY(PROPID_STYLE == propNames.addStrId("style", PROPID_STYLE));
  VES_VERIFY(PROPID_FLOW == propNames.addStrId("flow", PROPID_FLOW));
  VES_VERIFY(PROPID_FLOW_ALIGN == propNames.addStrId("flow-align", PROPID_FLOW_ALIGN));
  VES_VERIFY(PROPID_PASS_SMB == propNames.addStrId("password-smb", PROPID_PASS_SMB));
  VES_VERIFY(PROPID_APP_WINDOW == propNames.addStrId("application-window", PROPID_APP_WINDOW));
  VES_VERIFY(PROPID_INPUT_TRANSP == propNames.addStrId("input-transparent", PROPID_INPUT_TRANSP));
  VES_VERIFY(PROPID_CSS_HIER_INVALIDATE == propNames.addStrId("css-hier-invalidate", PROPID_CSS_HIER_INVALIDATE));
  VES_VERIFY(PROPID_START_EFFECT == propNames.addStrId("effect-start", PROPID_START_EFFECT));
  VES_VERIFY(PROPID_EFFECT == propNames.addStrId("effect", PROPID_EFFECT));
  // "fx-type" is a second name for "effect" itself; "effect-start" above is a separate property.
  VES_VERIFY(PROPID_EFFECT == propNames.addStrId("fx-type", PROPID_EFFECT));
  VES_VERIFY(PROPID_DRAG_EFFECT_CONTINUE == propNames.addStrId("draggable-effect-continue", PROPID_DRAG_EFFECT_CONTINUE));
  VES_VERIFY(PROPID_TRANSITION == propNames.addStrId("transition", PROPID_TRANSITION));
  VES_VERIFY(PROPID_EFFECT_TIME == propNames.addStrId("effect-time", PROPID_EFFECT_TIME));
  // "transition" and "effect" have different ids, but their times share this one.
  VES_VERIFY(PROPID_EFFECT_TIME == propNames.addStrId("transition-time", PROPID_EFFECT_TIME));
  VES_VERIFY(PROPID_EFFECT_DIRECTION == propNames.addStrId("effect-direction", PROPID_EFFECT_DIRECTION));
  VES_VERIFY(PROPID_E_MOVE_X == propNames.addStrId("effect-move-x", PROPID_E_MOVE_X));
  VES_VERIFY(PROPID_E_MOVE_Y == propNames.addStrId("effect-move-y", PROPID_E_MOVE_Y));
  VES_VERIFY(PROPID_E_SIZE_X == propNames.addStrId("effect-size-x", PROPID_E_SIZE_X));
  VES_VERIFY(PROPID_E_SIZE_Y == propNames.addStrId("effect-size-y", PROPID_E_SIZE_Y));
  VES_VERIFY(PROPID_ANGLE_1 == propNames.addStrId("sector-angle-1", PROPID_ANGLE_1));
  VES_VERIFY(PROPID_ANGLE_2 == propNames.addStrId("sector-angle-2", PROPID_ANGLE_2));
  VES_VERIFY(PROPID_E_ANGLE_1 == propNames.addStrId("effect-angle-1", PROPID_E_ANGLE_1));
  VES_VERIFY(PROPID_E_ANGLE_2 == propNames.addStrId("effect-angle-2", PROPID_E_ANGLE_2));
  VES_VERIFY(PROPID_EDITABLE == propNames.addStrId("editable", PROPID_EDITABLE));
  VES_VERIFY(PROPID_CSS_TEXT == propNames.addStrId("cssText", PROPID_CSS_TEXT));
  VES_VERIFY(PROPID_MULTIPLE == propNames.addStrId("multiple", PROPID_MULTIPLE));
  VES_VERIFY(PROPID_MOUSE_FOCUSABLE == propNames.addStrId("mouse-focusable", PROPID_MOUSE_FOCUSABLE));
  VES_VERIFY(PROPID_ORDER_POPUP == propNames.addStrId("order-popup", PROPID_ORDER_POPUP));
  VES_VERIFY(PROPID_EFFECT_ACT_TIME == propNames.addStrId("effectActTime", PROPID_EFFECT_ACT_TIME));
  VES_VERIFY(PROPID_EFFECT_FULL_TIME == propNames.addStrId("effectFullTime", PROPID_EFFECT_FULL_TIME));
  VES_VERIFY(PROPID_EFFECT_DELTA == propNames.addStrId("effectDelta", PROPID_EFFECT_DELTA));
  VES_VERIFY(PROPID_LASTLINEN == propNames.addStrId("lastLineN", PROPID_LASTLINEN));
  VES_VERIFY(PROPID_VZ_LT == propNames.addStrId("vzLt", PROPID_VZ_LT));
  VES_VERIFY(PROPID_VZ_SIZE == propNames.addStrId("vzSize", PROPID_VZ_SIZE));
  // Object::render reads this from stProps and not from the final properties. The default there is
  // 100, so an object without it is drawn at its plain "transparent" value.
  VES_VERIFY(PROPID_TRANSP_NOW_RE_1 == propNames.addStrId("transparentNow", PROPID_TRANSP_NOW_RE_1));
  // Belongs to the outgoing render element and defaults to 0 where it is read, unlike
  // "transparentNow". An outgoing element without a value is therefore drawn once at 0 and then
  // let go, while a value above 0 keeps it for the next draw as long as "transparent" is above 0
  // too.
  VES_VERIFY(PROPID_TRANSP_NOW_RE_2 == propNames.addStrId("transparentNowRe2", PROPID_TRANSP_NOW_RE_2));
  VES_VERIFY(PROPID_TIMER_TIMENOW == propNames.addStrId("timer-timenow", PROPID_TIMER_TIMENOW));
  VES_VERIFY(PROPID_TIMER_FULL_TIME == propNames.addStrId("timer-full-time", PROPID_TIMER_FULL_TIME));
  VES_VERIFY(PROPID_TIMER_DELTA == propNames.addStrId("timer-delta", PROPID_TIMER_DELTA));
  VES_VERIFY(PROPID_TIMER_DELTA2 == propNames.addStrId("timer-delta2", PROPID_TIMER_DELTA2));
  VES_VERIFY(PROPID_TIMER_TIME == propNames.addStrId("timer-time", PROPID_TIMER_TIME));
  VES_VERIFY(PROPID_TIMER_MAXVAL == propNames.addStrId("timer-maxVal", PROPID_TIMER_MAXVAL));
  VES_VERIFY(PROPID_TIMER_VAR == propNames.addStrId("timer-var", PROPID_TIMER_VAR));
  VES_VERIFY(PROPID_TABPOS == propNames.addStrId("tabPos", PROPID_TABPOS));
  VES_VERIFY(PROPID_VAR == propNames.addStrId("var", PROPID_VAR));
  VES_VERIFY(PROPID_TABID == propNames.addStrId("tabId", PROPID_TABID));
  VES_VERIFY(PROPID_TABID2 == propNames.addStrId("tabId2", PROPID_TABID2));
  VES_VERIFY(PROPID_OBJ == propNames.addStrId("obj", PROPID_OBJ));
  VES_VERIFY(PROPID_ITEM_SEL == propNames.addStrId("itemSel", PROPID_ITEM_SEL));
  VES_VERIFY(PROPID_INFREQ == propNames.addStrId("infreq", PROPID_INFREQ));
  VES_VERIFY(PROPID_LASTDYNPROPSPTR == propNames.addStrId("lastDynPropsPtr", PROPID_LASTDYNPROPSPTR));
  VES_VERIFY(PROPID_LASTSTPROPSPTR == propNames.addStrId("lastStPropsPtr", PROPID_LASTSTPROPSPTR));
  VES_VERIFY(PROPID_LINEN == propNames.addStrId("lineN", PROPID_LINEN));
  VES_VERIFY(PROPID_COLN == propNames.addStrId("colN", PROPID_COLN));
  VES_VERIFY(PROPID_NEED_SIZE_X == propNames.addStrId("needSizeX", PROPID_NEED_SIZE_X));
  VES_VERIFY(PROPID_NEED_SIZE_Y == propNames.addStrId("needSizeY", PROPID_NEED_SIZE_Y));
  VES_VERIFY(PROPID_PARED_TEXT == propNames.addStrId("paredText", PROPID_PARED_TEXT));
  VES_VERIFY(PROPID_3POINT_SIZE == propNames.addStrId("text3pointsize", PROPID_3POINT_SIZE));
  // The leading colon is part of the name, so a lookup of "last_width" does not find this entry.
  VES_VERIFY(PROPID_LAST_WIDTH == propNames.addStrId(":last_width", PROPID_LAST_WIDTH));
  VES_VERIFY(PROPID_LAST_MAX_WIDTH == propNames.addStrId(":last_max_width", PROPID_LAST_MAX_WIDTH));
  VES_VERIFY(PROPID_SPRING_X == propNames.addStrId("springX", PROPID_SPRING_X));
  VES_VERIFY(PROPID_SPRING_Y == propNames.addStrId("springY", PROPID_SPRING_Y));
  VES_VERIFY(PROPID_HEIGHT_SPRING == propNames.addStrId("springHeight", PROPID_HEIGHT_SPRING));
  VES_VERIFY(PROPID_WIDTH_SPRING == propNames.addStrId("springWidth", PROPID_WIDTH_SPRING));
  // Underscores, hyphens and camel case are mixed in this list and do not stand in for one
  // another: "text-size-x" is not registered.
  VES_VERIFY(PROPID_TEXT_SIZE_X == propNames.addStrId("text_size_x", PROPID_TEXT_SIZE_X));
  VES_VERIFY(PROPID_TEXT_SIZE_Y == propNames.addStrId("text_size_y", PROPID_TEXT_SIZE_Y));
  VES_VERIFY(PROPID_DISABLE_WHEEL == propNames.addStrId("disable_wheel", PROPID_DISABLE_WHEEL));
  VES_VERIFY(PROPID_SNAP_TO_VALUES == propNames.addStrId("snap-to-values", PROPID_SNAP_TO_VALUES));
  VES_VERIFY(PROPID_CHECK_OFF_SCREEN == propNames.addStrId("check-off-screen", PROPID_CHECK_OFF_SCREEN));
  VES_VERIFY(PROPID_IS_ACTIVE == propNames.addStrId("is_active", PROPID_IS_ACTIVE));
  VES_VERIFY(PROPID_SCREEN_OFFSET == propNames.addStrId("screen-offset", PROPID_SCREEN_OFFSET));
  VES_VERIFY(PROPID_BORDER_OFFSET == propNames.addStrId("border-offset", PROPID_BORDER_OFFSET));
  VES_VERIFY(PROPID_MOUSE_POINTER_ANCHOR == propNames.addStrId("mouse-pointer-centering", PROPID_MOUSE_POINTER_ANCHOR));
  VES_VERIFY(PROPID_SKIP_NAVIGATION == propNames.addStrId("skip-navigation", PROPID_SKIP_NAVIGATION));
  VES_VERIFY(PROPID_INTERACTIVE == propNames.addStrId("interactive", PROPID_INTERACTIVE));
  VES_VERIFY(PROPID_MOVE_ONLY_HOVER == propNames.addStrId("move-only-hover", PROPID_MOVE_ONLY_HOVER));
  VES_VERIFY(PROPID_SHORTCUT_ON_HOVER == propNames.addStrId("shortcut-on-hover", PROPID_SHORTCUT_ON_HOVER));
  VES_VERIFY(PROPID_WINDOW_PANEL == propNames.addStrId("window-panel", PROPID_WINDOW_PANEL));
}

// Forgets built-in and added names alike but keeps the map object, so the other functions still
// work on an empty table. Until init_prop_names runs again, get_prop_name_id gives -1 and
// add_prop_name_id starts numbering from 0. Pointers obtained from get_prop_name_by_id should not
// be used past this call.
void clear_prop_names()
{
  WinAutoLock lock(ObjScene::critSec);
  prop_names().clear();
}

// Gives the id of a known name, or enters the name and gives it a new id. Repeated calls with one
// name return the same id until the table is cleared or set up again. Null returns -1 and adds
// nothing.
int add_prop_name_id(const char *name)
{
  if (!name)
    return -1;
  // Held over both the search and the insertion. Otherwise two threads could miss the same name at
  // once and enter it twice under different ids.
  WinAutoLock lock(ObjScene::critSec);
  PropNameMap &m = prop_names();
  int id = find_prop_id(m, name);
  if (id != -1)
    return id;
  // The count of names serves as the next id. The setup above enters 216 names for 203 constants,
  // 13 being second spellings, so the first new name gets 216 and the next one 217. This relies on
  // the PROPID_ constants lying below that count and on entries not being removed singly, since a
  // shrinking count would give out a number twice.
  id = m.size();
  // The name is copied, so the caller's string may be temporary. The copy comes from the map's own
  // allocator, which keeps it in the same heap as the table, whichever one was chosen on first
  // use.
  PropNameMap::Entry e = {str_dup(name, m.getAllocator()), id};
  m.insertEntry(e);
  return id;
}

// Looks up without adding: an unknown name gives -1 and leaves the table as it was, so asking
// about a name does not use up an id. Callers that need an id to exist should go through
// add_prop_name_id.
int get_prop_name_id(const char *name)
{
  if (!name)
    return -1;
  WinAutoLock lock(ObjScene::critSec);
  return find_prop_id(prop_names(), name);
}

// The way back from id to name, with null for -1 and for an id that no entry holds. The string
// returned is the one the table refers to, not a copy, so the caller must not free it, and should
// copy it if it has to outlast the table's contents.
const char *get_prop_name_by_id(int id)
{
  if (id == -1)
    return nullptr;
  WinAutoLock lock(ObjScene::critSec);
  PropNameMap &m = prop_names();
  // A linear walk, because an id says nothing about the entry's position; it costs more than a
  // lookup by name when the table is large. Where two names share an id, the one at the higher
  // position wins, so PROPID_CENTER may come back as "center" or "centre" whichever way it was
  // written.
  for (int i = m.size() - 1; i >= 0; i--)
    if (m[i].id == id)
      return m[i].name;
  return nullptr;
}

// Counts names, second spellings included, so it is not the number of distinct ids: right after
// init_prop_names it is 216 for 203 constants. With the lock released on return, another thread
// may add a name before the caller uses the number.
int get_prop_names_count()
{
  WinAutoLock lock(ObjScene::critSec);
  return prop_names().size();
}
} // namespace vegui
