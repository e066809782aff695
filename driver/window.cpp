// driver window: being written
