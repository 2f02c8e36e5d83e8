// A stand-in for the reminders framework, for checking the adapter on systems that lack it.
//
// It declares only the classes and members the adapter calls, with the shapes the adapter relies
// on. What a test wants the store to hold and do is read from the fixture file named by the
// environment variable EVENTKIT_STANDIN_FIXTURE; every call the adapter makes is appended as one
// JSON line to the file named by EVENTKIT_STANDIN_RECORD. Completion routines run on a thread of
// their own, never on the caller's.
#pragma once

#import <Foundation/Foundation.h>

typedef NSUInteger EKEntityType;
typedef NSUInteger EKEntityMask;
typedef NSInteger EKAuthorizationStatus;

@class EKCalendar;

@interface EKSource : NSObject {
 @protected  // the stand-in's own state
  NSString* title_;
}
@property(nonatomic, readonly, copy) NSString* title;
@end

@interface EKCalendar : NSObject {
 @protected  // the stand-in's own state
  NSString* identifier_;
  NSString* title_;
  EKSource* source_;
  BOOL writable_;
  EKEntityMask entityTypes_;
  BOOL storeReleased_;  // the store that made it is gone: using it raises
}
@property(nonatomic, readonly, copy) NSString* calendarIdentifier;
@property(nonatomic, readonly, copy) NSString* title;
@property(nonatomic, readonly, retain) EKSource* source;
@property(nonatomic, readonly) BOOL allowsContentModifications;
@property(nonatomic, readonly) EKEntityMask allowedEntityTypes;
@end

@interface EKAlarm : NSObject <NSCopying> {
 @protected  // the stand-in's own state
  NSDate* absoluteDate_;
  NSInteger origin_;  // which alarm of the fixture this is, or was copied from
  BOOL isCopy_;
}
@property(nonatomic, copy) NSDate* absoluteDate;
@end

@interface EKCalendarItem : NSObject {
 @protected  // the stand-in's own state
  NSString* identifier_;
  NSString* title_;
  EKCalendar* calendar_;
  NSArray* alarms_;
  BOOL storeReleased_;  // the store that made it is gone: using it raises
}
@property(nonatomic, readonly, copy) NSString* calendarItemIdentifier;
@property(nonatomic, readonly, copy) NSString* title;
@property(nonatomic, readonly, retain) EKCalendar* calendar;
@property(nonatomic, copy) NSArray* alarms;
@end

@interface EKReminder : EKCalendarItem {
 @protected  // the stand-in's own state
  BOOL completed_;
  NSDate* completionDate_;
  NSDateComponents* due_;
  NSDateComponents* start_;
}
@property(nonatomic, getter=isCompleted) BOOL completed;
@property(nonatomic, readonly, copy) NSDate* completionDate;
@property(nonatomic, copy) NSDateComponents* dueDateComponents;
@property(nonatomic, copy) NSDateComponents* startDateComponents;
@end

@interface EKEventStore : NSObject {
 @protected  // the stand-in's own state
  NSMutableArray* lists_;
  NSMutableDictionary* listsById_;
  NSMutableArray* reminders_;
  NSMutableDictionary* itemsById_;
}
+ (EKAuthorizationStatus)authorizationStatusForEntityType:(EKEntityType)entityType;
- (void)requestFullAccessToRemindersWithCompletion:(void (^)(BOOL granted,
                                                             NSError* error))completion;
- (void)requestAccessToEntityType:(EKEntityType)entityType
                       completion:(void (^)(BOOL granted, NSError* error))completion;
- (NSArray*)calendarsForEntityType:(EKEntityType)entityType;
- (EKCalendar*)calendarWithIdentifier:(NSString*)identifier;
- (EKCalendarItem*)calendarItemWithIdentifier:(NSString*)identifier;
- (NSPredicate*)predicateForIncompleteRemindersWithDueDateStarting:(NSDate*)startDate
                                                            ending:(NSDate*)endDate
                                                         calendars:(NSArray*)calendars;
- (NSPredicate*)predicateForCompletedRemindersWithCompletionDateStarting:(NSDate*)startDate
                                                                  ending:(NSDate*)endDate
                                                               calendars:(NSArray*)calendars;
- (id)fetchRemindersMatchingPredicate:(NSPredicate*)predicate
                           completion:(void (^)(NSArray* reminders))completion;
- (BOOL)saveReminder:(EKReminder*)reminder commit:(BOOL)commit error:(NSError**)error;
@end

// The system version test, which this Foundation lacks; the stand-in answers it from the fixture.
typedef struct {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo (StandInSystemVersion)
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version;
@end
