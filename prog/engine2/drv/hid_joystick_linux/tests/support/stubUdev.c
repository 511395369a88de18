/* A stand-in libudev for tests: the 20 entry points the joystick room binds plus a control API
   (stubudev_*). Enumeration and monitor records are scripted; the monitor's descriptor is a pipe with one
   byte per queued record, so select() and the receive path behave as with the netlink socket.
   Built with STUB_UDEV_WITHOUT_udev_monitor_get_fd it lacks that one entry point. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Default visibility keeps these functions in the dynamic symbol table even when the library is
   built with hidden visibility, so dlsym can find them. */
#define STUB_API __attribute__((visibility("default")))

/* Property lines beyond the 16th are ignored by rec_fill. Beyond 64 records, stubudev_enum_add
   drops the new one silently, while stubudev_monitor_push answers -1. */
enum { MAX_PROPS = 16, MAX_RECORDS = 64 };

/* Owns its strings, which rec_free releases. keys[i] pairs with values[i] for i below nprops, and
   a null syspath, devnode or action means the text is absent. */
struct stub_record
{
  char *syspath, *devnode, *action;
  char *keys[MAX_PROPS], *values[MAX_PROPS];
  int nprops;
};

struct udev { int refs; };
struct udev_device { struct stub_record rec; };
struct udev_list_entry { char *name; struct udev_list_entry *next; };
struct udev_enumerate { struct udev_list_entry *head; };
struct udev_monitor { int fds[2]; };

static struct stub_record enum_recs[MAX_RECORDS];
static int enum_count;
/* A ring: the pending records start at queue_head and run for queue_count slots, wrapping at
   MAX_RECORDS. With head 62 and count 3 they fill slots 62, 63 and 0, and the next push lands in
   slot 1. */
static struct stub_record queue[MAX_RECORDS];
static int queue_head, queue_count;
/* The monitor created last; pushes write their wake-up byte to its pipe. Null until one is created
   and again after that one is released. */
static struct udev_monitor *live_monitor;
static int fail_step; /* 1 udev_new, 2 monitor, 3 filter, 4 enable */
/* Counts contexts, devices, monitors and enumerations that have not been released. List entries
   and scripted records are not counted, and stubudev_reset leaves the number alone, so tests
   compare it with a baseline. */
static int live_objects;

static char *dup_or_null(const char *s) { return s ? strdup(s) : NULL; }

static void rec_free(struct stub_record *r)
{
  free(r->syspath), free(r->devnode), free(r->action);
  for (int i = 0; i < r->nprops; i++)
    free(r->keys[i]), free(r->values[i]);
  /* Zeroing drops the freed pointers and sets nprops to 0, so freeing the record again does
     nothing. */
  memset(r, 0, sizeof(*r));
}

/* props: "KEY=VALUE" lines separated by '\n'. */
static void rec_fill(struct stub_record *r, const char *action, const char *syspath, const char *devnode, const char *props)
{
  memset(r, 0, sizeof(*r));
  r->action = dup_or_null(action);
  r->syspath = dup_or_null(syspath);
  r->devnode = dup_or_null(devnode);
  const char *p = props;
  while (p && *p && r->nprops < MAX_PROPS)
  {
    /* The last line needs no newline: without one, len runs to the end of the text and p becomes
       NULL, which ends the loop. */
    const char *end = strchr(p, '\n');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    const char *eq = memchr(p, '=', len);
    /* A line without '=' is skipped and takes no slot. The first '=' splits the line, so a value
       may contain more of them. */
    if (eq)
    {
      r->keys[r->nprops] = strndup(p, (size_t)(eq - p));
      /* For "K=ab" len is 4 and the key length 1, leaving 4 - 1 - 1 = 2 characters. "K=" gives an
         empty string, not NULL, so a property can be present and empty. */
      r->values[r->nprops] = strndup(eq + 1, len - (size_t)(eq - p) - 1);
      r->nprops++;
    }
    p = end ? end + 1 : NULL;
  }
}

/* A deep copy, so a device made from an enumeration record stays valid after stubudev_reset frees
   that record. */
static void rec_copy(struct stub_record *dst, const struct stub_record *src)
{
  memset(dst, 0, sizeof(*dst));
  dst->action = dup_or_null(src->action);
  dst->syspath = dup_or_null(src->syspath);
  dst->devnode = dup_or_null(src->devnode);
  for (int i = 0; i < src->nprops; i++)
    dst->keys[i] = strdup(src->keys[i]), dst->values[i] = strdup(src->values[i]);
  dst->nprops = src->nprops;
}

/* ---- control API ---- */
STUB_API void stubudev_reset(void)
{
  for (int i = 0; i < enum_count; i++)
    rec_free(&enum_recs[i]);
  enum_count = 0;
  while (queue_count)
  {
    rec_free(&queue[queue_head]);
    queue_head = (queue_head + 1) % MAX_RECORDS, queue_count--;
  }
  queue_head = 0;
  fail_step = 0;
  if (live_monitor)
  {
    char buf[64];
    /* The read end is non-blocking, so the loop ends once the pipe is empty. Bytes left behind
       would make select() report a record when the queue holds none. */
    while (read(live_monitor->fds[0], buf, sizeof(buf)) > 0)
      ;
  }
}
STUB_API void stubudev_fail_at(int step) { fail_step = step; }
STUB_API int stubudev_live_objects(void) { return live_objects; }
STUB_API int stubudev_pending(void) { return queue_count; }

STUB_API void stubudev_enum_add(const char *syspath, const char *devnode, const char *props)
{
  if (enum_count < MAX_RECORDS)
    rec_fill(&enum_recs[enum_count++], NULL, syspath, devnode, props);
}

/* Queues a monitor record; answers 0, or -1 when there is no monitor yet or the queue is full. */
STUB_API int stubudev_monitor_push(const char *action, const char *syspath, const char *devnode, const char *props)
{
  if (!live_monitor || queue_count >= MAX_RECORDS)
    return -1;
  /* (queue_head + queue_count) % MAX_RECORDS is the first free slot; the check above ensures that
     there is one. */
  rec_fill(&queue[(queue_head + queue_count) % MAX_RECORDS], action, syspath, devnode, props);
  queue_count++;
  char b = 1;
  return write(live_monitor->fds[1], &b, 1) == 1 ? 0 : -1;
}

/* ---- libudev ---- */

STUB_API struct udev *udev_new(void)
{
  /* A scripted failure stays in force until stubudev_fail_at sets another step or stubudev_reset
     clears it. */
  if (fail_step == 1)
    return NULL;
  struct udev *u = calloc(1, sizeof(*u));
  u->refs = 1;
  live_objects++;
  return u;
}
STUB_API struct udev *udev_unref(struct udev *u)
{
  if (u && --u->refs == 0)
    free(u), live_objects--;
  return NULL;
}

STUB_API struct udev_device *udev_device_new_from_syspath(struct udev *u, const char *syspath)
{
  (void)u;
  /* Devices are found by syspath and the first match wins, so records meant to be told apart need
     distinct syspaths. Their action is NULL, as stubudev_enum_add stores none. */
  for (int i = 0; syspath && i < enum_count; i++)
    if (enum_recs[i].syspath && strcmp(enum_recs[i].syspath, syspath) == 0)
    {
      struct udev_device *d = calloc(1, sizeof(*d));
      rec_copy(&d->rec, &enum_recs[i]);
      live_objects++;
      return d;
    }
  return NULL;
}
STUB_API const char *udev_device_get_action(struct udev_device *d) { return d ? d->rec.action : NULL; }
STUB_API const char *udev_device_get_devnode(struct udev_device *d) { return d ? d->rec.devnode : NULL; }
STUB_API const char *udev_device_get_property_value(struct udev_device *d, const char *key)
{
  for (int i = 0; d && key && i < d->rec.nprops; i++)
    if (strcmp(d->rec.keys[i], key) == 0)
      return d->rec.values[i];
  return NULL;
}
STUB_API struct udev_device *udev_device_unref(struct udev_device *d)
{
  if (d)
  {
    rec_free(&d->rec);
    free(d);
    live_objects--;
  }
  return NULL;
}

STUB_API struct udev_monitor *udev_monitor_new_from_netlink(struct udev *u, const char *name)
{
  if (!u || !name || strcmp(name, "udev") != 0 || fail_step == 2)
    return NULL;
  struct udev_monitor *m = calloc(1, sizeof(*m));
  /* Non-blocking, so receiving from an idle monitor returns NULL at once instead of hanging the
     caller. */
  if (pipe2(m->fds, O_NONBLOCK | O_CLOEXEC) != 0)
  {
    free(m);
    return NULL;
  }
  live_monitor = m;
  live_objects++;
  return m;
}
STUB_API struct udev_monitor *udev_monitor_unref(struct udev_monitor *m)
{
  if (m)
  {
    close(m->fds[0]), close(m->fds[1]);
    if (live_monitor == m)
      live_monitor = NULL;
    free(m);
    live_objects--;
  }
  return NULL;
}
STUB_API int udev_monitor_filter_add_match_subsystem_devtype(struct udev_monitor *m, const char *subsystem, const char *devtype)
{
  (void)devtype;
  if (!m || !subsystem || strcmp(subsystem, "input") != 0 || fail_step == 3)
    return -22;
  return 0;
}
STUB_API int udev_monitor_enable_receiving(struct udev_monitor *m) { return !m || fail_step == 4 ? -1 : 0; }
#if !defined(STUB_UDEV_WITHOUT_udev_monitor_get_fd)
STUB_API int udev_monitor_get_fd(struct udev_monitor *m) { return m ? m->fds[0] : -1; }
#endif
STUB_API struct udev_device *udev_monitor_receive_device(struct udev_monitor *m)
{
  char b;
  /* Takes one byte per record, keeping the pipe readable for as long as records are pending. The
     read comes before the queue check, so a byte without a record is used up too. */
  if (!m || read(m->fds[0], &b, 1) != 1 || !queue_count)
    return NULL;
  struct udev_device *d = calloc(1, sizeof(*d));
  d->rec = queue[queue_head]; /* ownership moves to the device */
  /* The assignment above copied only pointers. Clearing the slot leaves the device as their single
     owner; otherwise a later rec_free on the slot could free them twice. */
  memset(&queue[queue_head], 0, sizeof(queue[queue_head]));
  queue_head = (queue_head + 1) % MAX_RECORDS, queue_count--;
  live_objects++;
  return d;
}

STUB_API struct udev_enumerate *udev_enumerate_new(struct udev *u)
{
  if (!u)
    return NULL;
  struct udev_enumerate *e = calloc(1, sizeof(*e));
  live_objects++;
  return e;
}
STUB_API struct udev_enumerate *udev_enumerate_unref(struct udev_enumerate *e)
{
  if (!e)
    return NULL;
  /* The next pointer is saved in n before the entry holding it is freed. */
  for (struct udev_list_entry *l = e->head, *n; l; l = n)
    n = l->next, free(l->name), free(l);
  free(e);
  live_objects--;
  return NULL;
}
/* Shared by all enumerations and set by the latest filter call. Until a filter for "input" has
   been added, a scan succeeds with an empty list. */
static int match_input;
STUB_API int udev_enumerate_add_match_subsystem(struct udev_enumerate *e, const char *subsystem)
{
  match_input = e && subsystem && strcmp(subsystem, "input") == 0;
  return e ? 0 : -22;
}
STUB_API int udev_enumerate_scan_devices(struct udev_enumerate *e)
{
  if (!e)
    return -22;
  /* Appending through a pointer to the last link keeps the order of stubudev_enum_add, which tests
     rely on when they index the reported devices. */
  struct udev_list_entry **tail = &e->head;
  for (int i = 0; match_input && i < enum_count; i++)
  {
    struct udev_list_entry *l = calloc(1, sizeof(*l));
    l->name = strdup(enum_recs[i].syspath ? enum_recs[i].syspath : "");
    *tail = l, tail = &l->next;
  }
  return 0;
}
STUB_API struct udev_list_entry *udev_enumerate_get_list_entry(struct udev_enumerate *e) { return e ? e->head : NULL; }
STUB_API const char *udev_list_entry_get_name(struct udev_list_entry *l) { return l ? l->name : NULL; }
STUB_API struct udev_list_entry *udev_list_entry_get_next(struct udev_list_entry *l) { return l ? l->next : NULL; }
