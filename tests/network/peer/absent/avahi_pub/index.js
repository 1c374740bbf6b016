// Service discovery is no part of Korvel's tests: loading this fails the way
// a missing optional package does, and rtpmidi goes on without it.
throw new Error('avahi_pub is not installed');
