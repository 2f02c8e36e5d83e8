// The stand-in store: state from a fixture file, calls recorded to a file, completions on threads
// of their own. Manual retain and release throughout (the runtime here has no ARC).
//
// Fixture (every key optional):
//   status, statusAfterRequest    status integers; the second applies once a request completed
//   osVersion                     [major, minor, patch] of the system, default [14, 0, 0]
//   request                       {"grants": bool, "error": bool, "delayMs": n, "never": bool}
//   fullAccessRequest             false: the store is one of a framework without the macOS 14
//                                 request (it does not respond to it, and raises if sent it)
//   lists                         [{"id", "title", "source", "writable", "entityTypes"}]
//                                 source: a text, {"title": text or null}, or null (no source)
//   listsAbsent                   calendarsForEntityType: gives nil
//   reminders                     [{"id", "title", "list", "completed", "completionDate",
//                                   "due", "start", "alarms": [{"absoluteDate": seconds or null}]}]
//   events                        identifiers of items that are events
//   fetch                         {"mode": "match" | "all" | "noArray" | "never", "delayMs": n}
//   save                          {"succeeds": bool, "error": {"description": text or null}}
//                                 (without "error" the error slot stays empty)
//   raise                         names of methods that raise an exception when called
//                                 ("request" for both access requests)
//   initGivesNil                  true: init gives nil (no store can be made)
// A text is a JSON string or an array of UTF-16 code units (for unpaired surrogates). Instants
// are seconds since 1970; date components are objects with year, month, day, hour, minute,
// second, timeZone (a name) and calendar (an identifier).
#import <EventKit/EventKit.h>

#include <Block.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

// ---- fixture and record --------------------------------------------------------------------

static NSDictionary* gFixture;
static pthread_once_t gFixtureOnce = PTHREAD_ONCE_INIT;
static pthread_mutex_t gRecordLock = PTHREAD_MUTEX_INITIALIZER;
static volatile int gRequestCompleted;

static void loadFixture(void) {
  NSAutoreleasePool* pool = [NSAutoreleasePool new];
  const char* path = getenv("EVENTKIT_STANDIN_FIXTURE");
  NSDictionary* fixture = nil;
  if (path != NULL) {
    NSData* data = [NSData dataWithContentsOfFile:[NSString stringWithUTF8String:path]];
    if (data != nil) {
      id parsed = [NSJSONSerialization JSONObjectWithData:data options:0 error:NULL];
      if ([parsed isKindOfClass:[NSDictionary class]]) fixture = parsed;
    }
  }
  gFixture = [(fixture != nil ? fixture : [NSDictionary dictionary]) retain];
  [pool drain];
}

static NSDictionary* fixture(void) {
  pthread_once(&gFixtureOnce, loadFixture);
  return gFixture;
}

static id fixtureValue(NSDictionary* d, NSString* key) {
  id v = [d objectForKey:key];
  return v == [NSNull null] ? nil : v;
}

static BOOL fixtureBool(NSDictionary* d, NSString* key, BOOL otherwise) {
  id v = fixtureValue(d, key);
  return v != nil ? [v boolValue] : otherwise;
}

static void record(NSDictionary* line) {
  const char* path = getenv("EVENTKIT_STANDIN_RECORD");
  if (path == NULL) return;
  NSData* data = [NSJSONSerialization dataWithJSONObject:line options:0 error:NULL];
  if (data == nil) return;
  pthread_mutex_lock(&gRecordLock);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd >= 0) {
    ssize_t ignored = write(fd, [data bytes], [data length]);
    ignored = write(fd, "\n", 1);
    (void)ignored;
    close(fd);
  }
  pthread_mutex_unlock(&gRecordLock);
}

static void raiseIfAsked(NSString* method) {
  NSArray* names = fixtureValue(fixture(), @"raise");
  if ([names containsObject:method]) {
    [NSException raise:NSInternalInconsistencyException format:@"stand-in raised in %@", method];
  }
}

static id orNull(id value) { return value != nil ? value : [NSNull null]; }

// The framework's objects must not outlive their store; the stand-in makes such a use raise.
static void raiseIfStoreReleased(BOOL released, SEL method) {
  if (released) {
    [NSException raise:NSInternalInconsistencyException
                format:@"%s used after its event store was released", sel_getName(method)];
  }
}

// A text from the fixture: a string, or an array of code units kept exactly.
static NSString* fixtureText(id value) {
  if ([value isKindOfClass:[NSString class]]) return value;
  if (![value isKindOfClass:[NSArray class]]) return nil;
  NSMutableString* s = [NSMutableString string];
  for (NSNumber* unit in value) [s appendFormat:@"%C", (unichar)[unit unsignedIntValue]];
  return s;
}

// A text for the record: a string when its surrogates are paired, else its code units.
static id recordText(NSString* text) {
  if (text == nil) return [NSNull null];
  NSUInteger n = [text length];
  BOOL paired = YES;
  for (NSUInteger i = 0; i < n && paired; i++) {
    unichar c = [text characterAtIndex:i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && [text characterAtIndex:i + 1] >= 0xDC00 &&
        [text characterAtIndex:i + 1] <= 0xDFFF) {
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      paired = NO;
    }
  }
  if (paired) return text;
  NSMutableArray* units = [NSMutableArray arrayWithCapacity:n];
  for (NSUInteger i = 0; i < n; i++) {
    [units addObject:[NSNumber numberWithUnsignedInt:[text characterAtIndex:i]]];
  }
  return units;
}

static NSDate* fixtureDate(id value) {
  if (![value isKindOfClass:[NSNumber class]]) return nil;
  return [NSDate dateWithTimeIntervalSince1970:[value doubleValue]];
}

// Seconds since 1970 with six fraction digits.
static id recordDate(NSDate* date) {
  if (date == nil) return [NSNull null];
  return [NSString stringWithFormat:@"%.6f", [date timeIntervalSince1970]];
}

static NSDateComponents* fixtureComponents(id value) {
  if (![value isKindOfClass:[NSDictionary class]]) return nil;
  NSDateComponents* c = [[NSDateComponents new] autorelease];
  id v;
  if ((v = fixtureValue(value, @"year"))) [c setYear:[v integerValue]];
  if ((v = fixtureValue(value, @"month"))) [c setMonth:[v integerValue]];
  if ((v = fixtureValue(value, @"day"))) [c setDay:[v integerValue]];
  if ((v = fixtureValue(value, @"hour"))) [c setHour:[v integerValue]];
  if ((v = fixtureValue(value, @"minute"))) [c setMinute:[v integerValue]];
  if ((v = fixtureValue(value, @"second"))) [c setSecond:[v integerValue]];
  if ((v = fixtureValue(value, @"timeZone"))) [c setTimeZone:[NSTimeZone timeZoneWithName:v]];
  if ((v = fixtureValue(value, @"calendar"))) {
    [c setCalendar:[[[NSCalendar alloc] initWithCalendarIdentifier:v] autorelease]];
  }
  return c;
}

// The defined fields only, plus the names of the time zone and the calendar when present.
static id recordComponents(NSDateComponents* c) {
  if (c == nil) return [NSNull null];
  NSMutableDictionary* d = [NSMutableDictionary dictionary];
  NSInteger fields[] = {[c year], [c month], [c day], [c hour], [c minute], [c second]};
  NSString* names[] = {@"year", @"month", @"day", @"hour", @"minute", @"second"};
  for (int i = 0; i < 6; i++) {
    if (fields[i] != NSDateComponentUndefined) {
      [d setObject:[NSNumber numberWithInteger:fields[i]] forKey:names[i]];
    }
  }
  if ([c timeZone] != nil) [d setObject:[[c timeZone] name] forKey:@"timeZone"];
  if ([c calendar] != nil) [d setObject:[[c calendar] calendarIdentifier] forKey:@"calendar"];
  return d;
}

// ---- completions on threads of their own ---------------------------------------------------

@interface StandInRunner : NSObject {
  void (^block_)(void);
  double delaySeconds_;
}
+ (void)runBlock:(void (^)(void))block afterMs:(double)delayMs;
@end

@implementation StandInRunner
+ (void)runBlock:(void (^)(void))block afterMs:(double)delayMs {
  StandInRunner* runner = [[StandInRunner new] autorelease];
  // Blocks are not objects of this runtime: copied through the blocks runtime, not by message.
  runner->block_ = Block_copy(block);
  runner->delaySeconds_ = delayMs / 1000.0;
  [NSThread detachNewThreadSelector:@selector(run) toTarget:runner withObject:nil];
}
- (void)run {
  NSAutoreleasePool* pool = [NSAutoreleasePool new];
  if (delaySeconds_ > 0) [NSThread sleepForTimeInterval:delaySeconds_];
  block_();
  Block_release(block_);
  block_ = NULL;
  [pool drain];
}
@end

// An error without a description (Foundation makes one up from the domain and code otherwise).
@interface StandInUndescribedError : NSError
@end
@implementation StandInUndescribedError
- (NSString*)localizedDescription {
  return nil;
}
@end

// ---- store objects -------------------------------------------------------------------------

@implementation EKSource
- (instancetype)initWithTitle:(NSString*)title {
  if ((self = [super init])) title_ = [title copy];
  return self;
}
- (void)dealloc {
  [title_ release];
  [super dealloc];
}
- (NSString*)title {
  return title_;
}
@end

@implementation EKCalendar
- (instancetype)initWithFixture:(NSDictionary*)f {
  if (!(self = [super init])) return nil;
  identifier_ = [fixtureText(fixtureValue(f, @"id")) copy];
  title_ = [fixtureText(fixtureValue(f, @"title")) copy];
  id source = fixtureValue(f, @"source");
  if ([source isKindOfClass:[NSDictionary class]]) {
    source_ = [[EKSource alloc] initWithTitle:fixtureText(fixtureValue(source, @"title"))];
  } else if (source != nil) {
    source_ = [[EKSource alloc] initWithTitle:fixtureText(source)];
  }
  writable_ = fixtureBool(f, @"writable", YES);
  id types = fixtureValue(f, @"entityTypes");
  entityTypes_ = types != nil ? [types unsignedIntegerValue] : 2;
  return self;
}
- (void)dealloc {
  [identifier_ release];
  [title_ release];
  [source_ release];
  [super dealloc];
}
- (void)storeReleased {
  storeReleased_ = YES;
}
- (NSString*)calendarIdentifier {
  raiseIfStoreReleased(storeReleased_, _cmd);
  return identifier_;
}
- (NSString*)title {
  raiseIfStoreReleased(storeReleased_, _cmd);
  return title_;
}
- (EKSource*)source {
  return source_;
}
- (BOOL)allowsContentModifications {
  return writable_;
}
- (EKEntityMask)allowedEntityTypes {
  return entityTypes_;
}
@end

@implementation EKAlarm
- (instancetype)initWithDate:(NSDate*)date origin:(NSInteger)origin copy:(BOOL)isCopy {
  if (!(self = [super init])) return nil;
  absoluteDate_ = [date copy];
  origin_ = origin;
  isCopy_ = isCopy;
  return self;
}
- (void)dealloc {
  [absoluteDate_ release];
  [super dealloc];
}
- (id)copyWithZone:(NSZone*)zone {
  return [[EKAlarm allocWithZone:zone] initWithDate:absoluteDate_ origin:origin_ copy:YES];
}
- (NSDate*)absoluteDate {
  return absoluteDate_;
}
- (void)setAbsoluteDate:(NSDate*)date {
  NSDate* old = absoluteDate_;
  absoluteDate_ = [date copy];
  [old release];
}
- (NSDictionary*)recordValue {
  return
      [NSDictionary dictionaryWithObjectsAndKeys:[NSNumber numberWithInteger:origin_], @"origin",
                                                 [NSNumber numberWithBool:isCopy_], @"copy",
                                                 recordDate(absoluteDate_), @"absoluteDate", nil];
}
@end

@implementation EKCalendarItem
- (instancetype)initWithIdentifier:(NSString*)identifier
                             title:(NSString*)title
                          calendar:(EKCalendar*)calendar {
  if (!(self = [super init])) return nil;
  identifier_ = [identifier copy];
  title_ = [title copy];
  calendar_ = [calendar retain];
  return self;
}
- (void)dealloc {
  [identifier_ release];
  [title_ release];
  [calendar_ release];
  [alarms_ release];
  [super dealloc];
}
- (void)storeReleased {
  storeReleased_ = YES;
}
- (NSString*)calendarItemIdentifier {
  raiseIfStoreReleased(storeReleased_, _cmd);
  return identifier_;
}
- (NSString*)title {
  raiseIfStoreReleased(storeReleased_, _cmd);
  return title_;
}
- (EKCalendar*)calendar {
  raiseIfStoreReleased(storeReleased_, _cmd);
  return calendar_;
}
- (NSArray*)alarms {
  return alarms_;
}
- (void)setAlarms:(NSArray*)alarms {
  raiseIfAsked(@"setAlarms:");
  NSArray* old = alarms_;
  alarms_ = [alarms copy];
  [old release];
}
@end

// An item that is not a reminder.
@interface StandInEvent : EKCalendarItem
@end
@implementation StandInEvent
@end

// The date components a reminder accepts: none, or components of the Gregorian calendar.
static void checkGregorian(NSDateComponents* c, NSString* method) {
  raiseIfAsked(method);
  if (c != nil && ![[[c calendar] calendarIdentifier] isEqual:NSCalendarIdentifierGregorian]) {
    [NSException raise:NSInvalidArgumentException format:@"%@ needs Gregorian components", method];
  }
}

@implementation EKReminder
- (instancetype)initWithFixture:(NSDictionary*)f calendar:(EKCalendar*)calendar {
  if (!(self = [super initWithIdentifier:fixtureText(fixtureValue(f, @"id"))
                                   title:fixtureText(fixtureValue(f, @"title"))
                                calendar:calendar])) {
    return nil;
  }
  completed_ = fixtureBool(f, @"completed", NO);
  completionDate_ = [fixtureDate(fixtureValue(f, @"completionDate")) retain];
  due_ = [fixtureComponents(fixtureValue(f, @"due")) copy];
  start_ = [fixtureComponents(fixtureValue(f, @"start")) copy];
  NSArray* alarms = fixtureValue(f, @"alarms");
  if (alarms != nil) {
    NSMutableArray* made = [NSMutableArray array];
    NSInteger origin = 0;
    for (NSDictionary* a in alarms) {
      EKAlarm* alarm = [[EKAlarm alloc] initWithDate:fixtureDate(fixtureValue(a, @"absoluteDate"))
                                              origin:origin++
                                                copy:NO];
      [made addObject:alarm];
      [alarm release];
    }
    alarms_ = [made copy];
  }
  return self;
}
- (void)dealloc {
  [completionDate_ release];
  [due_ release];
  [start_ release];
  [super dealloc];
}
- (BOOL)isCompleted {
  return completed_;
}
// As EventKit documents it: completing sets the completion date to now, reopening clears it.
- (void)setCompleted:(BOOL)completed {
  raiseIfAsked(@"setCompleted:");
  completed_ = completed;
  [completionDate_ release];
  completionDate_ = completed ? [[NSDate alloc] init] : nil;
}
- (NSDate*)completionDate {
  return completionDate_;
}
- (NSDateComponents*)dueDateComponents {
  return due_;
}
- (void)setDueDateComponents:(NSDateComponents*)c {
  checkGregorian(c, @"setDueDateComponents:");
  NSDateComponents* old = due_;
  due_ = [c copy];
  [old release];
}
- (NSDateComponents*)startDateComponents {
  return start_;
}
- (void)setStartDateComponents:(NSDateComponents*)c {
  checkGregorian(c, @"setStartDateComponents:");
  NSDateComponents* old = start_;
  start_ = [c copy];
  [old release];
}
- (NSDictionary*)recordValue {
  NSMutableArray* alarms = nil;
  if (alarms_ != nil) {
    alarms = [NSMutableArray array];
    for (EKAlarm* a in alarms_) [alarms addObject:[a recordValue]];
  }
  return [NSDictionary
      dictionaryWithObjectsAndKeys:recordText(identifier_), @"id", recordText(title_), @"title",
                                   [NSNumber numberWithBool:completed_], @"completed",
                                   recordComponents(due_), @"due", recordComponents(start_),
                                   @"start", orNull(alarms), @"alarms", nil];
}
@end

// ---- queries -------------------------------------------------------------------------------

@interface StandInPredicate : NSPredicate {
 @public
  BOOL completed_;
  NSDate* start_;
  NSDate* end_;
  NSArray* calendars_;
}
@end

@implementation StandInPredicate
- (void)dealloc {
  [start_ release];
  [end_ release];
  [calendars_ release];
  [super dealloc];
}
- (NSDictionary*)recordValue {
  id calendars = [NSNull null];
  if (calendars_ != nil) {
    NSMutableArray* ids = [NSMutableArray array];
    for (EKCalendar* c in calendars_) [ids addObject:recordText([c calendarIdentifier])];
    calendars = ids;
  }
  return
      [NSDictionary dictionaryWithObjectsAndKeys:completed_ ? @"completed" : @"incomplete", @"kind",
                                                 recordDate(start_), @"start", recordDate(end_),
                                                 @"end", calendars, @"calendars", nil];
}
- (BOOL)matches:(EKReminder*)r {
  if (calendars_ != nil && ![calendars_ containsObject:[r calendar]]) return NO;
  if (!completed_) return ![r isCompleted];
  NSDate* at = [r completionDate];
  if (![r isCompleted] || at == nil) return NO;
  if (start_ != nil && [at compare:start_] == NSOrderedAscending) return NO;
  if (end_ != nil && [at compare:end_] == NSOrderedDescending) return NO;
  return YES;
}
@end

// ---- the store -----------------------------------------------------------------------------

@implementation EKEventStore

+ (EKAuthorizationStatus)authorizationStatusForEntityType:(EKEntityType)entityType {
  record([NSDictionary dictionaryWithObjectsAndKeys:@"authorizationStatusForEntityType:", @"call",
                                                    [NSNumber numberWithUnsignedInteger:entityType],
                                                    @"entityType", nil]);
  NSDictionary* f = fixture();
  id after = fixtureValue(f, @"statusAfterRequest");
  if (gRequestCompleted && after != nil) return [after integerValue];
  id status = fixtureValue(f, @"status");
  return status != nil ? [status integerValue] : 3;
}

- (instancetype)init {
  if (!(self = [super init])) return nil;
  record([NSDictionary dictionaryWithObject:@"init" forKey:@"call"]);
  raiseIfAsked(@"init");
  NSDictionary* f = fixture();
  if (fixtureBool(f, @"initGivesNil", NO)) {
    [self release];
    return nil;
  }
  lists_ = [NSMutableArray new];
  listsById_ = [NSMutableDictionary new];
  reminders_ = [NSMutableArray new];
  itemsById_ = [NSMutableDictionary new];
  for (NSDictionary* l in fixtureValue(f, @"lists")) {
    EKCalendar* list = [[EKCalendar alloc] initWithFixture:l];
    [lists_ addObject:list];
    if ([list calendarIdentifier] != nil) {
      [listsById_ setObject:list forKey:[list calendarIdentifier]];
    }
    [list release];
  }
  for (NSDictionary* r in fixtureValue(f, @"reminders")) {
    id listId = fixtureText(fixtureValue(r, @"list"));
    EKReminder* reminder =
        [[EKReminder alloc] initWithFixture:r
                                   calendar:listId != nil ? [listsById_ objectForKey:listId] : nil];
    [reminders_ addObject:reminder];
    if ([reminder calendarItemIdentifier] != nil) {
      [itemsById_ setObject:reminder forKey:[reminder calendarItemIdentifier]];
    }
    [reminder release];
  }
  for (id e in fixtureValue(f, @"events")) {
    StandInEvent* event = [[StandInEvent alloc] initWithIdentifier:fixtureText(e)
                                                             title:nil
                                                          calendar:nil];
    [itemsById_ setObject:event forKey:fixtureText(e)];
    [event release];
  }
  return self;
}

- (void)dealloc {
  [lists_ makeObjectsPerformSelector:@selector(storeReleased)];
  [reminders_ makeObjectsPerformSelector:@selector(storeReleased)];
  [[itemsById_ allValues] makeObjectsPerformSelector:@selector(storeReleased)];
  [lists_ release];
  [listsById_ release];
  [reminders_ release];
  [itemsById_ release];
  [super dealloc];
}

- (void)answerRequest:(void (^)(BOOL, NSError*))completion {
  raiseIfAsked(@"request");
  NSDictionary* r = fixtureValue(fixture(), @"request");
  if (fixtureBool(r, @"never", NO)) return;
  const BOOL grants = fixtureBool(r, @"grants", YES);
  NSError* error =
      fixtureBool(r, @"error", NO) ? [NSError errorWithDomain:@"StandIn" code:1 userInfo:nil] : nil;
  [error retain];
  void (^handler)(BOOL, NSError*) = Block_copy(completion);
  [StandInRunner
      runBlock:^{
        gRequestCompleted = 1;
        handler(grants, error);
        Block_release(handler);
        [error release];
      }
       afterMs:[fixtureValue(r, @"delayMs") doubleValue]];
}

static BOOL hasFullAccessRequest(void) { return fixtureBool(fixture(), @"fullAccessRequest", YES); }

- (BOOL)respondsToSelector:(SEL)selector {
  if (sel_isEqual(selector, @selector(requestFullAccessToRemindersWithCompletion:)) &&
      !hasFullAccessRequest()) {
    return NO;
  }
  return [super respondsToSelector:selector];
}

- (void)requestFullAccessToRemindersWithCompletion:(void (^)(BOOL, NSError*))completion {
  record([NSDictionary dictionaryWithObject:@"requestFullAccessToRemindersWithCompletion:"
                                     forKey:@"call"]);
  if (!hasFullAccessRequest()) [self doesNotRecognizeSelector:_cmd];
  [self answerRequest:completion];
}

- (void)requestAccessToEntityType:(EKEntityType)entityType
                       completion:(void (^)(BOOL, NSError*))completion {
  record(
      [NSDictionary dictionaryWithObjectsAndKeys:@"requestAccessToEntityType:completion:", @"call",
                                                 [NSNumber numberWithUnsignedInteger:entityType],
                                                 @"entityType", nil]);
  [self answerRequest:completion];
}

- (NSArray*)calendarsForEntityType:(EKEntityType)entityType {
  record([NSDictionary dictionaryWithObjectsAndKeys:@"calendarsForEntityType:", @"call",
                                                    [NSNumber numberWithUnsignedInteger:entityType],
                                                    @"entityType", nil]);
  raiseIfAsked(@"calendarsForEntityType:");
  if (fixtureBool(fixture(), @"listsAbsent", NO)) return nil;
  NSMutableArray* found = [NSMutableArray array];
  for (EKCalendar* c in lists_) {
    if (entityType == 1 && ([c allowedEntityTypes] & 2) != 0) [found addObject:c];
  }
  return found;
}

- (EKCalendar*)calendarWithIdentifier:(NSString*)identifier {
  record([NSDictionary dictionaryWithObjectsAndKeys:@"calendarWithIdentifier:", @"call",
                                                    recordText(identifier), @"identifier", nil]);
  raiseIfAsked(@"calendarWithIdentifier:");
  return [listsById_ objectForKey:identifier];
}

- (EKCalendarItem*)calendarItemWithIdentifier:(NSString*)identifier {
  record([NSDictionary dictionaryWithObjectsAndKeys:@"calendarItemWithIdentifier:", @"call",
                                                    recordText(identifier), @"identifier", nil]);
  raiseIfAsked(@"calendarItemWithIdentifier:");
  return [itemsById_ objectForKey:identifier];
}

- (NSPredicate*)predicateCompleted:(BOOL)completed
                             start:(NSDate*)start
                               end:(NSDate*)end
                         calendars:(NSArray*)calendars
                              call:(NSString*)call {
  StandInPredicate* p = [[StandInPredicate new] autorelease];
  p->completed_ = completed;
  p->start_ = [start retain];
  p->end_ = [end retain];
  p->calendars_ = [calendars copy];
  NSMutableDictionary* line = [NSMutableDictionary dictionaryWithDictionary:[p recordValue]];
  [line setObject:call forKey:@"call"];
  record(line);
  return p;
}

- (NSPredicate*)predicateForIncompleteRemindersWithDueDateStarting:(NSDate*)startDate
                                                            ending:(NSDate*)endDate
                                                         calendars:(NSArray*)calendars {
  return [self predicateCompleted:NO
                            start:startDate
                              end:endDate
                        calendars:calendars
                             call:@"predicateForIncompleteRemindersWithDueDateStarting:ending:"
                                  @"calendars:"];
}

- (NSPredicate*)predicateForCompletedRemindersWithCompletionDateStarting:(NSDate*)startDate
                                                                  ending:(NSDate*)endDate
                                                               calendars:(NSArray*)calendars {
  return [self predicateCompleted:YES
                            start:startDate
                              end:endDate
                        calendars:calendars
                             call:@"predicateForCompletedRemindersWithCompletionDateStarting:"
                                  @"ending:calendars:"];
}

- (id)fetchRemindersMatchingPredicate:(NSPredicate*)predicate
                           completion:(void (^)(NSArray*))completion {
  id described = [predicate isKindOfClass:[StandInPredicate class]]
                     ? [(StandInPredicate*)predicate recordValue]
                     : [NSNull null];
  record([NSDictionary dictionaryWithObjectsAndKeys:@"fetchRemindersMatchingPredicate:completion:",
                                                    @"call", described, @"predicate", nil]);
  raiseIfAsked(@"fetchRemindersMatchingPredicate:completion:");
  NSDictionary* f = fixtureValue(fixture(), @"fetch");
  NSString* mode = fixtureValue(f, @"mode");
  if ([mode isEqual:@"never"]) return [[NSObject new] autorelease];
  NSArray* found = nil;
  if (![mode isEqual:@"noArray"]) {
    NSMutableArray* matching = [NSMutableArray array];
    for (EKReminder* r in reminders_) {
      if ([mode isEqual:@"all"] || ![predicate isKindOfClass:[StandInPredicate class]] ||
          [(StandInPredicate*)predicate matches:r]) {
        [matching addObject:r];
      }
    }
    found = [matching copy];
  }
  void (^handler)(NSArray*) = Block_copy(completion);
  [StandInRunner
      runBlock:^{
        handler(found);
        Block_release(handler);
        [found release];
      }
       afterMs:[fixtureValue(f, @"delayMs") doubleValue]];
  return [[NSObject new] autorelease];
}

- (BOOL)saveReminder:(EKReminder*)reminder commit:(BOOL)commit error:(NSError**)error {
  record([NSDictionary
      dictionaryWithObjectsAndKeys:@"saveReminder:commit:error:", @"call",
                                   [NSNumber numberWithBool:commit], @"commit",
                                   [NSNumber numberWithBool:error != NULL && *error == nil],
                                   @"errorSlotEmpty", [reminder recordValue], @"reminder", nil]);
  raiseIfAsked(@"saveReminder:commit:error:");
  NSDictionary* s = fixtureValue(fixture(), @"save");
  if (fixtureBool(s, @"succeeds", YES)) return YES;
  NSDictionary* e = fixtureValue(s, @"error");
  if (e != nil && error != NULL) {
    NSString* description = fixtureText(fixtureValue(e, @"description"));
    if (description == nil) {
      *error = [[[StandInUndescribedError alloc] initWithDomain:@"StandIn" code:2
                                                       userInfo:nil] autorelease];
    } else {
      *error =
          [NSError errorWithDomain:@"StandIn"
                              code:2
                          userInfo:[NSDictionary dictionaryWithObject:description
                                                               forKey:NSLocalizedDescriptionKey]];
    }
  }
  return NO;
}
@end

// ---- the system version --------------------------------------------------------------------

@implementation NSProcessInfo (StandInSystemVersion)
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version {
  NSArray* have = fixtureValue(fixture(), @"osVersion");
  NSInteger parts[3] = {14, 0, 0};
  for (NSUInteger i = 0; i < 3 && i < [have count]; i++) {
    parts[i] = [[have objectAtIndex:i] integerValue];
  }
  NSInteger want[3] = {version.majorVersion, version.minorVersion, version.patchVersion};
  record([NSDictionary
      dictionaryWithObjectsAndKeys:@"isOperatingSystemAtLeastVersion:", @"call",
                                   [NSArray arrayWithObjects:[NSNumber numberWithInteger:want[0]],
                                                             [NSNumber numberWithInteger:want[1]],
                                                             [NSNumber numberWithInteger:want[2]],
                                                             nil],
                                   @"version", nil]);
  for (int i = 0; i < 3; i++) {
    if (parts[i] != want[i]) return parts[i] > want[i];
  }
  return YES;
}
@end
